// Qt 6.4's PulseAudio engine (behind QMediaDevices and QAudioSource) lives until the process
// exits, and then ends its connection to the sound server with pa_context_disconnect and
// pa_context_unref without holding its threaded main loop's lock. The loop's thread may be
// handling the server's news at that very moment (the microphone going idle once a recording
// stopped, a volume change), and the two threads then change the loop's list of watched
// sockets at once: libpulse aborts ("io_events_please_scan == 0"), and the process that was
// quitting cleanly crashes. Later Qt versions take the lock there; this plugin takes it for
// them.
//
// The plugin defines those two functions itself. Qt Multimedia is loaded as the plugin's own
// dependency (the app links neither it nor libpulse, a test checks so), so its calls find these
// definitions before libpulse's. Each one calls libpulse's under the lock of the threaded loop
// the context was made on, unless the caller is that loop's thread, whose dispatch already holds
// it. The lock is recursive, so a caller that already holds it (as Qt does when a connection
// fails to start) is fine. Which loop a context belongs to is learnt from the two other calls
// that wire them together, also passed through.
#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace {

struct PulseTeardownReal {
    decltype(&pa_threaded_mainloop_get_api) getApi = nullptr;
    decltype(&pa_threaded_mainloop_free) freeLoop = nullptr;
    decltype(&pa_context_new) newContext = nullptr;
    decltype(&pa_context_new_with_proplist) newContextWithProplist = nullptr;
    decltype(&pa_context_disconnect) disconnect = nullptr;
    decltype(&pa_context_unref) unref = nullptr;
    decltype(&pa_threaded_mainloop_lock) lock = nullptr;
    decltype(&pa_threaded_mainloop_unlock) unlock = nullptr;
    decltype(&pa_threaded_mainloop_in_thread) inThread = nullptr;
};

template <typename Function> void pulseTeardownResolve(void *library, Function &function, const char *name)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (!function) {
        std::fprintf(stderr, "quillary-multimedia: libpulse has no %s\n", name);
        std::abort();
    }
}

// libpulse's own functions: looked up in libpulse itself, which whoever calls one of these has
// loaded (Qt Multimedia needs it).
const PulseTeardownReal &pulseTeardownReal()
{
    static const PulseTeardownReal real = [] {
        PulseTeardownReal r;
        void *library = dlopen("libpulse.so.0", RTLD_LAZY | RTLD_NOLOAD);
        if (!library) {
            library = dlopen("libpulse.so.0", RTLD_LAZY);
        }
        if (!library) {
            std::fprintf(stderr, "quillary-multimedia: libpulse not loaded: %s\n", dlerror());
            std::abort();
        }
        pulseTeardownResolve(library, r.getApi, "pa_threaded_mainloop_get_api");
        pulseTeardownResolve(library, r.freeLoop, "pa_threaded_mainloop_free");
        pulseTeardownResolve(library, r.newContext, "pa_context_new");
        pulseTeardownResolve(library, r.newContextWithProplist, "pa_context_new_with_proplist");
        pulseTeardownResolve(library, r.disconnect, "pa_context_disconnect");
        pulseTeardownResolve(library, r.unref, "pa_context_unref");
        pulseTeardownResolve(library, r.lock, "pa_threaded_mainloop_lock");
        pulseTeardownResolve(library, r.unlock, "pa_threaded_mainloop_unlock");
        pulseTeardownResolve(library, r.inThread, "pa_threaded_mainloop_in_thread");
        return r;
    }();
    return real;
}

// Which threaded loop each main loop interface and each context belongs to. Never destroyed:
// the contexts end during the exit's static destruction, in an order nobody controls.
struct PulseTeardownLoops {
    std::mutex mutex;
    std::unordered_map<const pa_mainloop_api *, pa_threaded_mainloop *> byApi;
    std::unordered_map<const pa_context *, pa_threaded_mainloop *> byContext;

    void madeContext(const pa_context *context, const pa_mainloop_api *api)
    {
        const std::lock_guard guard(mutex);
        // A context at the address of an ended one replaces it; one on another kind of loop
        // has none.
        const auto loop = byApi.find(api);
        if (loop != byApi.end()) {
            byContext[context] = loop->second;
        } else {
            byContext.erase(context);
        }
    }

    pa_threaded_mainloop *loopOf(const pa_context *context)
    {
        const std::lock_guard guard(mutex);
        const auto found = byContext.find(context);
        return found == byContext.end() ? nullptr : found->second;
    }
};

PulseTeardownLoops &pulseTeardownLoops()
{
    static auto *const loops = new PulseTeardownLoops;
    return *loops;
}

// Runs call under the lock of the context's threaded loop, where the caller may take it.
template <typename Call> void underPulseLoopLock(pa_context *context, Call call)
{
    const PulseTeardownReal &real = pulseTeardownReal();
    pa_threaded_mainloop *loop = context ? pulseTeardownLoops().loopOf(context) : nullptr;
    if (!loop || real.inThread(loop)) {
        call();
        return;
    }
    real.lock(loop);
    call();
    real.unlock(loop);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) pa_mainloop_api *pa_threaded_mainloop_get_api(pa_threaded_mainloop *m)
{
    pa_mainloop_api *api = pulseTeardownReal().getApi(m);
    if (api) {
        PulseTeardownLoops &loops = pulseTeardownLoops();
        const std::lock_guard guard(loops.mutex);
        loops.byApi[api] = m;
    }
    return api;
}

__attribute__((visibility("default"))) void pa_threaded_mainloop_free(pa_threaded_mainloop *m)
{
    {
        PulseTeardownLoops &loops = pulseTeardownLoops();
        const std::lock_guard guard(loops.mutex);
        std::erase_if(loops.byApi, [m](const auto &entry) { return entry.second == m; });
        std::erase_if(loops.byContext, [m](const auto &entry) { return entry.second == m; });
    }
    pulseTeardownReal().freeLoop(m);
}

__attribute__((visibility("default"))) pa_context *pa_context_new(pa_mainloop_api *mainloop, const char *name)
{
    pa_context *context = pulseTeardownReal().newContext(mainloop, name);
    if (context) {
        pulseTeardownLoops().madeContext(context, mainloop);
    }
    return context;
}

__attribute__((visibility("default"))) pa_context *pa_context_new_with_proplist(pa_mainloop_api *mainloop, const char *name,
                                                                                const pa_proplist *proplist)
{
    pa_context *context = pulseTeardownReal().newContextWithProplist(mainloop, name, proplist);
    if (context) {
        pulseTeardownLoops().madeContext(context, mainloop);
    }
    return context;
}

__attribute__((visibility("default"))) void pa_context_disconnect(pa_context *c)
{
    underPulseLoopLock(c, [c] { pulseTeardownReal().disconnect(c); });
}

__attribute__((visibility("default"))) void pa_context_unref(pa_context *c)
{
    underPulseLoopLock(c, [c] { pulseTeardownReal().unref(c); });
}

} // extern "C"
