/*
 * Records AAC audio into MP4 files that stay readable when the process is killed, measures them,
 * and turns finished ones into plain MP4. Sound passes from write() through per-channel queues to
 * encode() and drain(), into the muxer and out through a callback onto a descriptor the encoder
 * owns. The encoder needs open() first, then writes, then close(). finalize() comes after that: it
 * looks for fragments and, if there are some, copies the packets without encoding again into a new
 * file that takes the old one's name.
 */
#include "AvAudioFileCodec.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace quillary {

namespace {

constexpr int kBitRate = 32000;
constexpr int kIoBufferBytes = 64 * 1024;
// A fragment about every second: what a killed process can lose at most.
constexpr const char *kFragmentMicroseconds = "1000000";

// The libraries' own chatter (statistics, passes) is not for the user's terminal.
void quietLibraries()
{
    static const bool quiet = (av_log_set_level(AV_LOG_ERROR), true);
    Q_UNUSED(quiet);
}

QString avText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// Whether the file's top-level boxes include a movie fragment. A box that runs past the end
// (a process killed mid-write) ends the walk.
bool hasMovieFragments(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const qint64 size = file.size();
    qint64 at = 0;
    while (at + 8 <= size && file.seek(at)) {
        // Eight bytes hold the length and type; the next eight are read too in case the length is
        // of the 64-bit kind.
        const QByteArray head = file.read(16);
        if (head.size() < 8) {
            return false;
        }
        const auto byte = [&head](int i) { return static_cast<quint64>(static_cast<unsigned char>(head[i])); };
        quint64 length = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
        const QByteArray type = head.mid(4, 4);
        if (type == "moof") {
            return true;
        }
        // A 32-bit length of 1 says the true length follows in 64 bits; 0 says the box runs to the
        // end of the file, so no fragment can come after it.
        if (length == 1 && head.size() == 16) {
            length = 0;
            for (int i = 8; i < 16; ++i) {
                length = (length << 8) | byte(i);
            }
        } else if (length == 0) {
            return false;
        }
        // A length smaller than the box's own header would make the walk stall or land inside the
        // header.
        if (length < 8) {
            return false;
        }
        at += static_cast<qint64>(length);
    }
    return false;
}

// Copies the audio packets of `from` into a plain MP4 at `to`, whose header is written last
// from what was copied; true when complete.
bool remuxPlain(const QString &from, const QString &to)
{
    quietLibraries();
    AVFormatContext *input = nullptr;
    if (avformat_open_input(&input, QFile::encodeName(from).constData(), nullptr, nullptr) < 0) {
        return false;
    }
    AVFormatContext *output = nullptr;
    AVPacket *packet = av_packet_alloc();
    // Each later step runs only while ok holds, so success and failure alike reach the one cleanup
    // at the end.
    bool ok = avformat_find_stream_info(input, nullptr) >= 0;
    const int index = ok ? av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) : -1;
    const QByteArray target = QFile::encodeName(to);
    ok = ok && index >= 0 && packet && avformat_alloc_output_context2(&output, nullptr, "mp4", target.constData()) >= 0 && output;
    AVStream *stream = ok ? avformat_new_stream(output, nullptr) : nullptr;
    ok = ok && stream && avcodec_parameters_copy(stream->codecpar, input->streams[index]->codecpar) >= 0;
    if (ok) {
        stream->codecpar->codec_tag = 0;
        stream->time_base = input->streams[index]->time_base;
        // Made private before the muxer opens it, as the recording it replaces is.
        const int made = ::open(target.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ok = made >= 0 && ::close(made) == 0 && avio_open(&output->pb, target.constData(), AVIO_FLAG_WRITE) >= 0;
    }
    // The header goes to the front once the length is known, where players look first.
    AVDictionary *options = nullptr;
    av_dict_set(&options, "movflags", "+faststart", 0);
    ok = ok && avformat_write_header(output, &options) >= 0;
    av_dict_free(&options);
    bool wrote = false;
    while (ok && av_read_frame(input, packet) >= 0) {
        if (packet->stream_index == index) {
            // Writing the header may have changed the output stream's time base, so times are
            // converted for each packet.
            av_packet_rescale_ts(packet, input->streams[index]->time_base, stream->time_base);
            packet->stream_index = stream->index;
            packet->pos = -1;
            ok = av_interleaved_write_frame(output, packet) >= 0;
            wrote = true;
        }
        av_packet_unref(packet);
    }
    // A file that gave no audio packet counts as a failure, so finalize() does not replace a
    // recording with an empty one.
    ok = ok && wrote && av_write_trailer(output) >= 0;
    if (output) {
        if (output->pb) {
            ok = avio_closep(&output->pb) >= 0 && ok;
        }
        avformat_free_context(output);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    return ok;
}

} // namespace

// Between calls each vector in waiting holds waitingFrames samples, as long as nothing failed.
// Once failed is set, no more sound is taken and close() writes no trailer.
struct AvAacEncoder final : AacFileEncoder {
    int fd = -1;
    qint64 written = 0;
    qint64 failAfter = -1;
    AVFormatContext *format = nullptr;
    AVIOContext *io = nullptr;
    AVCodecContext *codec = nullptr;
    AVStream *stream = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    int channels = 0;
    // Samples waiting for a whole encoder frame, one vector per channel.
    std::vector<std::vector<float>> waiting;
    qsizetype waitingFrames = 0;
    // Counted in samples per channel, matching the encoder's time base of one over the sample
    // rate: 1024-sample frames get 0, 1024, 2048.
    qint64 pts = 0;
    bool closed = false;
    bool failed = false;

    static int writePacket(void *opaque, uint8_t *data, int size)
    {
        auto *self = static_cast<AvAacEncoder *>(opaque);
        // A write that would cross the limit is refused whole and reported as a full disk: with 90
        // of 100 bytes used, 20 more write nothing. A negative limit means none.
        if (self->failAfter >= 0 && self->written + size > self->failAfter) {
            return AVERROR(ENOSPC);
        }
        int done = 0;
        while (done < size) {
            const ssize_t n = ::write(self->fd, data + done, static_cast<size_t>(size - done));
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return AVERROR(errno);
            }
            done += static_cast<int>(n);
        }
        self->written += done;
        return done;
    }

    static int64_t seek(void *opaque, int64_t offset, int whence)
    {
        auto *self = static_cast<AvAacEncoder *>(opaque);
        // libavformat asks for the size through this pseudo-seek; lseek knows neither it nor the
        // force flag masked out below.
        if (whence == AVSEEK_SIZE) {
            return self->written;
        }
        const off_t at = ::lseek(self->fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
    }

    ~AvAacEncoder() override
    {
        close();
        release();
    }

    void release()
    {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format) {
            // The I/O context belongs to this struct, so it is detached from the muxer and freed
            // separately.
            format->pb = nullptr;
            avformat_free_context(format);
        }
        if (io) {
            // Freed through io because libavformat may have swapped the buffer for another since
            // open().
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }

    // Moves finished packets from the encoder to the muxer. One frame may yield none, as the
    // encoder holds sound back, so running dry is success; so is the end reached after close()
    // sends a null frame.
    bool drain()
    {
        while (true) {
            const int received = avcodec_receive_packet(codec, packet);
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                return true;
            }
            if (received < 0) {
                return false;
            }
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int wrote = av_write_frame(format, packet);
            av_packet_unref(packet);
            // A failed callback write can show up only in the I/O context's error, as the muxer
            // writes through a buffer.
            if (wrote < 0 || io->error < 0) {
                return false;
            }
        }
    }

    bool encode(qsizetype frames)
    {
        av_frame_unref(frame);
        frame->nb_samples = static_cast<int>(frames);
        frame->format = codec->sample_fmt;
        frame->sample_rate = codec->sample_rate;
        if (av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0) {
            return false;
        }
        for (int c = 0; c < channels; ++c) {
            std::copy_n(waiting[c].begin(), frames, reinterpret_cast<float *>(frame->data[c]));
            waiting[c].erase(waiting[c].begin(), waiting[c].begin() + frames);
        }
        waitingFrames -= frames;
        frame->pts = pts;
        pts += frames;
        return avcodec_send_frame(codec, frame) >= 0 && drain();
    }
    // Splits the interleaved input into channels and encodes whole frames; the rest waits. With
    // frames of 1024, 2500 waiting samples per channel give two frames and leave 452. True may
    // therefore mean only that the sound was queued.
    bool write(const float *samples, qsizetype frames) override
    {
        if (closed || failed) {
            return false;
        }
        for (int c = 0; c < channels; ++c) {
            auto &channel = waiting[c];
            channel.reserve(channel.size() + static_cast<size_t>(frames));
            for (qsizetype i = 0; i < frames; ++i) {
                channel.push_back(samples[i * channels + c]);
            }
        }
        waitingFrames += frames;
        const int size = codec->frame_size > 0 ? codec->frame_size : 1024;
        while (waitingFrames >= size) {
            if (!encode(size)) {
                // Kept for good: the queues and pts may have moved on past sound that never
                // reached the file.
                failed = true;
                return false;
            }
        }
        return true;
    }

    bool close() override
    {
        if (closed) {
            return !failed;
        }
        closed = true;
        if (!failed) {
            // The order matters: the short last frame, the null frame that tells the encoder no
            // more comes, the packets it held back, and then the trailer.
            const bool ok = (waitingFrames == 0 || encode(waitingFrames)) && avcodec_send_frame(codec, nullptr) >= 0 && drain()
                            && av_write_trailer(format) >= 0;
            avio_flush(io);
            failed = !ok || io->error < 0;
        }
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
            // Stops release() from closing the number again, which may by then belong to another
            // file.
            fd = -1;
        }
        return !failed;
    }

    // Counts bytes the system accepted, so sound in the queues, the encoder or the I/O buffer is
    // not yet included.
    [[nodiscard]] qint64 bytesWritten() const override
    {
        return written;
    }

    // Opens the file and the encoder and writes the file's header; the empty text when done.
    QString open(const QString &path, int sampleRate, int channelCount);
};

// Returns the reason as soon as a step fails and leaves what was built so far to release().
QString AvAacEncoder::open(const QString &path, int sampleRate, int channelCount)
{
    quietLibraries();
    // encode() uses frame->data, which has eight plane pointers, one per channel here.
    if (sampleRate <= 0 || channelCount <= 0 || channelCount > 8) {
        return QStringLiteral("unsupported input format");
    }
    fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return QString::fromLocal8Bit(strerror(errno));
    }
    if (avformat_alloc_output_context2(&format, nullptr, "mp4", nullptr) < 0 || !format) {
        return QStringLiteral("no mp4 muxer");
    }
    auto *buffer = static_cast<unsigned char *>(av_malloc(kIoBufferBytes));
    // The callbacks get this pointer, so the encoder must stay at one address for as long as io
    // lives.
    io = avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &AvAacEncoder::writePacket, &AvAacEncoder::seek);
    if (!io) {
        av_free(buffer);
        return QStringLiteral("no output context");
    }
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;

    const AVCodec *encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!encoder) {
        return QStringLiteral("no AAC encoder");
    }
    codec = avcodec_alloc_context3(encoder);
    codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec->sample_rate = sampleRate;
    av_channel_layout_default(&codec->ch_layout, channelCount);
    codec->bit_rate = kBitRate;
    codec->time_base = AVRational{1, sampleRate};
    // MP4 keeps the codec's setup in the file header instead of in the packets, so it must be
    // ready before the header is written.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) {
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    // The fast coder costs a fraction of the default one per buffer; at 32 kbit/s speech
    // hardly tells them apart.
    AVDictionary *codecOptions = nullptr;
    av_dict_set(&codecOptions, "aac_coder", "fast", 0);
    const int opened = avcodec_open2(codec, encoder, &codecOptions);
    av_dict_free(&codecOptions);
    if (opened < 0) {
        return avText(opened);
    }
    stream = avformat_new_stream(format, nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, codec) < 0) {
        return QStringLiteral("no audio stream");
    }
    stream->time_base = AVRational{1, sampleRate};
    AVDictionary *options = nullptr;
    // The header is written at once without any samples and the sound follows in fragments, so the
    // file needs no trailer to be readable. These are the moof boxes finalize() looks for.
    av_dict_set(&options, "movflags", "+empty_moov+default_base_moof", 0);
    av_dict_set(&options, "frag_duration", kFragmentMicroseconds, 0);
    av_dict_set(&options, "flush_packets", "1", 0);
    const int header = avformat_write_header(format, &options);
    av_dict_free(&options);
    if (header < 0 || io->error < 0) {
        return avText(header < 0 ? header : io->error);
    }
    avio_flush(io);
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    waiting.resize(static_cast<size_t>(channelCount));
    return {};
}

AacFileEncoder *AvAudioFileCodec::createAacEncoder(const QString &path, int sampleRate, int channels, qint64 failAfterBytes,
                                                   QString *error)
{
    auto encoder = std::make_unique<AvAacEncoder>();
    encoder->failAfter = failAfterBytes;
    encoder->channels = channels;
    const QString failure = encoder->open(path, sampleRate, channels);
    if (!failure.isEmpty()) {
        if (error) {
            *error = failure;
        }
        // Nothing was written that a close should complete.
        encoder->closed = true;
        // With both flags set, the destructor's close() returns before touching a codec or muxer
        // that may not exist.
        encoder->failed = true;
        return nullptr;
    }
    return encoder.release();
}

std::optional<double> AvAudioFileCodec::duration(const QString &filePath)
{
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(filePath).constData(), nullptr, nullptr) < 0) {
        return std::nullopt;
    }
    std::optional<double> seconds;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (index >= 0) {
            // Counted from the packets: a fragmented file cut short names no length of its own.
            const AVRational base = format->streams[index]->time_base;
            AVPacket *packet = av_packet_alloc();
            std::optional<int64_t> first;
            int64_t end = 0;
            while (av_read_frame(format, packet) >= 0) {
                if (packet->stream_index == index && packet->pts != AV_NOPTS_VALUE) {
                    // Packets need not come in time order, so the earliest start and the latest
                    // end are tracked.
                    if (!first || packet->pts < *first) {
                        first = packet->pts;
                    }
                    end = std::max(end, packet->pts + packet->duration);
                }
                av_packet_unref(packet);
            }
            av_packet_free(&packet);
            // Sound from -1024 to 48000 at a base of 1/48000 gives 1.0 s; starting at 4800
            // instead, 0.9 s. Without a timed packet the result stays empty.
            if (first) {
                // The encoder's priming comes before time zero and is not heard.
                seconds = static_cast<double>(end - std::max<int64_t>(*first, 0)) * av_q2d(base);
            }
        }
    }
    avformat_close_input(&format);
    return seconds;
}

bool AvAudioFileCodec::finalize(const QString &filePath)
{
    // After a successful conversion no fragments are left, so a repeated call leaves the file
    // alone.
    if (!hasMovieFragments(filePath)) {
        return QFile::exists(filePath);
    }
    // Beside the file, so the rename replaces it in one step; the fragmented file stays
    // whole until then, and a process that ends meanwhile leaves it as it was.
    const QString plain = filePath + QStringLiteral(".plain");
    QFile::remove(plain);
    if (!remuxPlain(filePath, plain)) {
        QFile::remove(plain);
        return false;
    }
    // The copy's contents must be on disk before the rename; otherwise a power cut could leave the
    // name on an incomplete file.
    const int fd = ::open(QFile::encodeName(plain).constData(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!synced || ::rename(QFile::encodeName(plain).constData(), QFile::encodeName(filePath).constData()) != 0) {
        QFile::remove(plain);
        return false;
    }
    return true;
}

} // namespace quillary
