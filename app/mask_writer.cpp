// The recording writer: masks into an HFYU AVI through libavformat and libavcodec, whose calls
// report every failure, so that a full disk or a vanished file is seen at the frame it hits.
#include <cerrno>
#include <cstdint>

#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "app/stages.h"

namespace {

constexpr int kRecordFpsNum = 15; // frames per second of the file

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace

struct MaskWriter {
    AVFormatContext* format = nullptr;
    AVCodecContext* encoder = nullptr;
    AVStream* stream = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;
    cv::Size size;
    std::int64_t frames = 0;
    bool headerWritten = false;
    bool failed = false; // after a failed write nothing more is written, not even the index

    ~MaskWriter() {
        av_packet_free(&packet);
        av_frame_free(&picture);
        avcodec_free_context(&encoder);
        if (format != nullptr) {
            if (format->pb != nullptr)
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // Every packet the encoder has ready goes to the file; false with the reason otherwise.
    bool drain(std::string& error) {
        while (true) {
            const int got = avcodec_receive_packet(encoder, packet);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return true;
            if (got < 0) {
                error = "the encoder failed: " + avError(got);
                return false;
            }
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int wrote = av_interleaved_write_frame(format, packet);
            if (wrote < 0) {
                error = avError(wrote);
                return false;
            }
        }
    }

    // The buffered bytes to the file now, so that a failed write shows at this frame.
    bool flush(std::string& error) {
        avio_flush(format->pb);
        if (format->pb->error < 0) {
            error = avError(format->pb->error);
            return false;
        }
        return true;
    }
};

void MaskWriterCloser::operator()(MaskWriter* writer) const {
    std::string ignored;
    closeMaskWriter(writer, ignored);
}

MaskWriterPtr openMaskWriter(const std::string& path, cv::Size size, std::string& error) {
    if (size.width <= 0 || size.height <= 0) {
        error = "no frame size";
        return nullptr;
    }
    // Errors only, as OpenCV's own reader sets it: the encoder's notes would reach the console.
    av_log_set_level(AV_LOG_ERROR);
    MaskWriterPtr w(new MaskWriter);
    w->size = size;
    int rc = avformat_alloc_output_context2(&w->format, nullptr, "avi", path.c_str());
    if (rc < 0 || w->format == nullptr) {
        error = "no AVI muxer: " + avError(rc);
        return nullptr;
    }
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_HUFFYUV);
    if (codec == nullptr) {
        error = "no HuffYUV encoder in libavcodec";
        return nullptr;
    }
    w->stream = avformat_new_stream(w->format, nullptr);
    w->encoder = avcodec_alloc_context3(codec);
    w->picture = av_frame_alloc();
    w->packet = av_packet_alloc();
    if (w->stream == nullptr || w->encoder == nullptr || w->picture == nullptr ||
        w->packet == nullptr) {
        error = "out of memory";
        return nullptr;
    }
    // RGB keeps every pixel of any width and height (the 4:2:2 form needs an even width).
    w->encoder->width = size.width;
    w->encoder->height = size.height;
    w->encoder->pix_fmt = AV_PIX_FMT_RGB24;
    w->encoder->time_base = AVRational{1, kRecordFpsNum};
    w->encoder->framerate = AVRational{kRecordFpsNum, 1};
    if ((w->format->oformat->flags & AVFMT_GLOBALHEADER) != 0)
        w->encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((rc = avcodec_open2(w->encoder, codec, nullptr)) < 0) {
        error = "the HuffYUV encoder refuses " + std::to_string(size.width) + " x " +
                std::to_string(size.height) + ": " + avError(rc);
        return nullptr;
    }
    if ((rc = avcodec_parameters_from_context(w->stream->codecpar, w->encoder)) < 0) {
        error = avError(rc);
        return nullptr;
    }
    w->stream->time_base = w->encoder->time_base;
    w->stream->avg_frame_rate = w->encoder->framerate;
    w->picture->format = w->encoder->pix_fmt;
    w->picture->width = size.width;
    w->picture->height = size.height;
    if ((rc = av_frame_get_buffer(w->picture, 0)) < 0) {
        error = avError(rc);
        return nullptr;
    }
    if ((rc = avio_open(&w->format->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
        error = avError(rc);
        return nullptr;
    }
    if ((rc = avformat_write_header(w->format, nullptr)) < 0) {
        error = avError(rc);
        return nullptr;
    }
    w->headerWritten = true;
    if (!w->flush(error))
        return nullptr;
    return w;
}

bool writeMask(MaskWriter& writer, const cv::Mat& mask, std::string& error) {
    if (writer.failed) {
        error = "an earlier write failed";
        return false;
    }
    if (mask.size() != writer.size || mask.depth() != CV_8U ||
        (mask.channels() != 1 && mask.channels() != 3)) {
        error = "a mask of " + std::to_string(mask.cols) + " x " + std::to_string(mask.rows) +
                " with " + std::to_string(mask.channels()) + " channel(s); the file takes 8-bit " +
                std::to_string(writer.size.width) + " x " + std::to_string(writer.size.height);
        return false;
    }
    int rc = av_frame_make_writable(writer.picture);
    if (rc < 0) {
        error = avError(rc);
        writer.failed = true;
        return false;
    }
    // One RGB pixel per mask pixel: a single channel goes to all three, B, G, R is reordered.
    cv::Mat rgb(writer.size, CV_8UC3, writer.picture->data[0],
                static_cast<std::size_t>(writer.picture->linesize[0]));
    cv::cvtColor(mask, rgb, mask.channels() == 1 ? cv::COLOR_GRAY2RGB : cv::COLOR_BGR2RGB);
    writer.picture->pts = writer.frames;
    if ((rc = avcodec_send_frame(writer.encoder, writer.picture)) < 0) {
        error = "the encoder failed: " + avError(rc);
        writer.failed = true;
        return false;
    }
    if (!writer.drain(error) || !writer.flush(error)) {
        writer.failed = true;
        return false;
    }
    ++writer.frames;
    return true;
}

bool closeMaskWriter(MaskWriter* writer, std::string& error) {
    if (writer == nullptr)
        return true;
    bool ok = !writer->failed;
    if (writer->headerWritten && !writer->failed) {
        // The encoder's last packets, then the index and the sizes in the headers.
        int rc = avcodec_send_frame(writer->encoder, nullptr);
        if (rc < 0 && rc != AVERROR_EOF) {
            error = avError(rc);
            ok = false;
        }
        if (ok && !writer->drain(error))
            ok = false;
        if (ok && (rc = av_write_trailer(writer->format)) < 0) {
            error = avError(rc);
            ok = false;
        }
        if (ok && !writer->flush(error))
            ok = false;
    }
    if (writer->format != nullptr && writer->format->pb != nullptr) {
        const int rc = avio_closep(&writer->format->pb);
        if (rc < 0 && ok) {
            error = avError(rc);
            ok = false;
        }
    }
    delete writer;
    return ok;
}

long maskWriterFrames(const MaskWriter& writer) {
    return static_cast<long>(writer.frames);
}
