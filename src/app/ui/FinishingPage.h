#pragma once

class QObject;

namespace quillary {

// A page that ends in two steps. finish() comes first, while everything around the page is
// alive: unsaved editors flush, streams, recordings and timers stop, and the page stops
// listening to its models. Only then is the page destroyed, and its destructor starts no work.
// finish() may be called more than once; after it the page shows what it had but does nothing.
class FinishingPage {
public:
    virtual ~FinishingPage() = default;
    virtual void finish() = 0;
};

// Finishes the page when it is one that finishes; other widgets have nothing to end.
void finishPage(QObject *page);

} // namespace quillary
