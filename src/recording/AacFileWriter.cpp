#include "AacFileWriter.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace quillary {

namespace {

constexpr int kBitRate = 32000;
constexpr int kIoBufferBytes = 64 * 1024;
// A fragment about every second: what a killed process can lose at most.
constexpr const char *kFragmentMicroseconds = "1000000";

QString avText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

} // namespace

struct AacFileWriter::Impl {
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
    qint64 pts = 0;
    bool closed = false;
    bool failed = false;

    static int writePacket(void *opaque, uint8_t *data, int size)
    {
        auto *self = static_cast<Impl *>(opaque);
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
        auto *self = static_cast<Impl *>(opaque);
        if (whence == AVSEEK_SIZE) {
            return self->written;
        }
        const off_t at = ::lseek(self->fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
    }

    ~Impl()
    {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format) {
            format->pb = nullptr;
            avformat_free_context(format);
        }
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }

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
};

AacFileWriter::AacFileWriter(const QString &path, int sampleRate, int channels, qint64 failAfterBytes)
    : m_impl(std::make_unique<Impl>())
{
    // The encoder's own chatter (statistics on close) is not for the user's terminal.
    static const bool quiet = (av_log_set_level(AV_LOG_ERROR), true);
    Q_UNUSED(quiet);
    Impl &d = *m_impl;
    d.failAfter = failAfterBytes;
    d.channels = channels;
    if (sampleRate <= 0 || channels <= 0 || channels > 8) {
        throw AudioFileError(QStringLiteral("unsupported input format"));
    }
    d.fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (d.fd < 0) {
        throw AudioFileError(QString::fromLocal8Bit(strerror(errno)));
    }
    if (avformat_alloc_output_context2(&d.format, nullptr, "mp4", nullptr) < 0 || !d.format) {
        throw AudioFileError(QStringLiteral("no mp4 muxer"));
    }
    auto *buffer = static_cast<unsigned char *>(av_malloc(kIoBufferBytes));
    d.io = avio_alloc_context(buffer, kIoBufferBytes, 1, &d, nullptr, &Impl::writePacket, &Impl::seek);
    if (!d.io) {
        av_free(buffer);
        throw AudioFileError(QStringLiteral("no output context"));
    }
    d.format->pb = d.io;
    d.format->flags |= AVFMT_FLAG_CUSTOM_IO;

    const AVCodec *encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!encoder) {
        throw AudioFileError(QStringLiteral("no AAC encoder"));
    }
    d.codec = avcodec_alloc_context3(encoder);
    d.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    d.codec->sample_rate = sampleRate;
    av_channel_layout_default(&d.codec->ch_layout, channels);
    d.codec->bit_rate = kBitRate;
    d.codec->time_base = AVRational{1, sampleRate};
    if (d.format->oformat->flags & AVFMT_GLOBALHEADER) {
        d.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    // The fast coder costs a fraction of the default one per buffer; at 32 kbit/s speech
    // hardly tells them apart.
    AVDictionary *codecOptions = nullptr;
    av_dict_set(&codecOptions, "aac_coder", "fast", 0);
    const int opened = avcodec_open2(d.codec, encoder, &codecOptions);
    av_dict_free(&codecOptions);
    if (opened < 0) {
        throw AudioFileError(avText(opened));
    }
    d.stream = avformat_new_stream(d.format, nullptr);
    if (!d.stream || avcodec_parameters_from_context(d.stream->codecpar, d.codec) < 0) {
        throw AudioFileError(QStringLiteral("no audio stream"));
    }
    d.stream->time_base = AVRational{1, sampleRate};
    AVDictionary *options = nullptr;
    av_dict_set(&options, "movflags", "+empty_moov+default_base_moof", 0);
    av_dict_set(&options, "frag_duration", kFragmentMicroseconds, 0);
    av_dict_set(&options, "flush_packets", "1", 0);
    const int header = avformat_write_header(d.format, &options);
    av_dict_free(&options);
    if (header < 0 || d.io->error < 0) {
        throw AudioFileError(avText(header < 0 ? header : d.io->error));
    }
    avio_flush(d.io);
    d.frame = av_frame_alloc();
    d.packet = av_packet_alloc();
    d.waiting.resize(static_cast<size_t>(channels));
}

AacFileWriter::~AacFileWriter()
{
    close();
}

bool AacFileWriter::write(const float *samples, qsizetype frames)
{
    Impl &d = *m_impl;
    if (d.closed || d.failed) {
        return false;
    }
    for (int c = 0; c < d.channels; ++c) {
        auto &channel = d.waiting[c];
        channel.reserve(channel.size() + static_cast<size_t>(frames));
        for (qsizetype i = 0; i < frames; ++i) {
            channel.push_back(samples[i * d.channels + c]);
        }
    }
    d.waitingFrames += frames;
    const int size = d.codec->frame_size > 0 ? d.codec->frame_size : 1024;
    while (d.waitingFrames >= size) {
        if (!d.encode(size)) {
            d.failed = true;
            return false;
        }
    }
    return true;
}

bool AacFileWriter::close()
{
    Impl &d = *m_impl;
    if (d.closed) {
        return !d.failed;
    }
    d.closed = true;
    if (!d.failed) {
        const bool ok = (d.waitingFrames == 0 || d.encode(d.waitingFrames)) && avcodec_send_frame(d.codec, nullptr) >= 0 && d.drain()
                        && av_write_trailer(d.format) >= 0;
        avio_flush(d.io);
        d.failed = !ok || d.io->error < 0;
    }
    if (d.fd >= 0) {
        ::fsync(d.fd);
        ::close(d.fd);
        d.fd = -1;
    }
    return !d.failed;
}

qint64 AacFileWriter::bytesWritten() const
{
    return m_impl->written;
}

} // namespace quillary
