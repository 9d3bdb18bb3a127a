// trackmere-wmaenc: encodes an audio file to WMA (version 2, in ASF) with the options of the
// Windows command-line encoder that Trackmere used to run:
//   trackmere-wmaenc -input <file> -output <file.wma> -a_setting <kbps>_<kHz>_<channels>
//                    [-author <text>] [-description <text>]
// Progress goes to standard output as lines with a percentage, "100%" once the file is
// complete; any failure prints a line containing "ERROR", removes the unfinished output and
// exits non-zero.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set by SIGTERM and SIGINT.
volatile std::sig_atomic_t StopRequested = 0;

// A failure: its text follows "ERROR: " on the error line.
class TFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Turns a negative libav error code into its text, written into a zeroed fixed-size buffer.
std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// libav reports failures as negative codes, so zero and positive results pass; this lets stream
// indices and sample counts go through the same check, and a failure reads like "cannot open input
// x.wav: " followed by the library's text.
void Check(int code, const std::string& what) {
    if (code < 0)
        throw TFailure(what + ": " + AvError(code));
}

// Kbps as given on the command line, SampleRate in Hz after the kHz code is mapped, Channels 1 or
// 2.
struct TProfile {
    int Kbps = 0;
    int SampleRate = 0;
    int Channels = 0;
};

// "<kbps>_<kHz>_<channels>", the kHz as the Windows encoder wrote them (44 is 44.1 kHz).
std::optional<TProfile> ParseProfile(const std::string& text) {
    // Maps each accepted kHz code to its rate in Hz; any other code makes the setting unknown.
    static const std::map<int, int> kRates = {{48, 48000}, {44, 44100}, {32, 32000}, {22, 22050},
                                              {16, 16000}, {11, 11025}, {8, 8000}};
    int kbps = 0;
    int khz = 0;
    int channels = 0;
    int used = 0;
    // %n stores how many characters were consumed and is not counted in the return value; used !=
    // size rejects trailing text, so "64_44_2x" scans three numbers but used is 7 against a size
    // of 8; "128_44_2" gives {128, 44100, 2}.
    if (std::sscanf(text.c_str(), "%d_%d_%d%n", &kbps, &khz, &channels, &used) != 3 ||
        used != int(text.size()) || kbps <= 0 || (channels != 1 && channels != 2) ||
        !kRates.count(khz))
        return std::nullopt;
    return TProfile{kbps, kRates.at(khz), channels};
}

struct TOptions {
    std::string Input;
    std::string Output;
    TProfile Profile;
    std::string Author;
    std::string Description;
};

// Options come in option-value pairs in any order; a repeated option keeps its last value, and an
// empty value counts as missing.
TOptions ParseOptions(int argc, char** argv) {
    TOptions options;
    std::string setting;
    const std::map<std::string, std::string*> values = {{"-input", &options.Input},
                                                        {"-output", &options.Output},
                                                        {"-a_setting", &setting},
                                                        {"-author", &options.Author},
                                                        {"-description", &options.Description}};
    // Each option consumes the next argument as its value, even if that argument looks like an
    // option.
    for (int i = 1; i < argc; i += 2) {
        const auto option = values.find(argv[i]);
        if (option == values.end())
            throw TFailure(std::string("unknown option ") + argv[i]);
        // An option as the last argument has no value left to take.
        if (i + 1 >= argc)
            throw TFailure(std::string("option ") + argv[i] + " needs a value");
        *option->second = argv[i + 1];
    }
    // Input, output and setting are required; author and description may stay empty. With no
    // arguments at all the loop does not run and this usage message is the result.
    if (options.Input.empty() || options.Output.empty() || setting.empty())
        throw TFailure("usage: trackmere-wmaenc -input <file> -output <file.wma> -a_setting "
                       "<kbps>_<kHz>_<channels> [-author <text>] [-description <text>]");
    const std::optional<TProfile> profile = ParseProfile(setting);
    if (!profile)
        throw TFailure("unknown setting " + setting);
    options.Profile = *profile;
    return options;
}

// Compares device and inode, so different spellings, hard links and symbolic links to one file all
// match; if either path cannot be stat'ed, as with an output not yet created, the answer is false.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Deleters that let each libav object be released by unique_ptr on every path out, including
// thrown failures.
struct TInputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
// The output's I/O context is opened apart from the format context, so it is closed first;
// avio_closep nulls pb, so after Finish has closed it the deleter only frees the context.
struct TOutputCloser {
    void operator()(AVFormatContext* c) const {
        if (c->pb)
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct TCodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct TSwrCloser {
    void operator()(SwrContext* c) const { swr_free(&c); }
};
struct TFrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct TPacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct TFifoCloser {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

using TInput = std::unique_ptr<AVFormatContext, TInputCloser>;
using TOutput = std::unique_ptr<AVFormatContext, TOutputCloser>;
using TCodec = std::unique_ptr<AVCodecContext, TCodecCloser>;
using TSwr = std::unique_ptr<SwrContext, TSwrCloser>;
using TFrame = std::unique_ptr<AVFrame, TFrameCloser>;
using TPacket = std::unique_ptr<AVPacket, TPacketCloser>;
using TFifo = std::unique_ptr<AVAudioFifo, TFifoCloser>;

// Throws instead of returning null, so callers never hold an empty frame.
TFrame NewFrame() {
    TFrame frame(av_frame_alloc());
    if (!frame)
        throw TFailure("out of memory");
    return frame;
}

class TProgress {
public:
    // With no I/O context, or an input whose size avio_size cannot tell (a negative result), Size_
    // is not positive and Update prints nothing.
    explicit TProgress(AVIOContext* input) : Size_(input ? avio_size(input) : -1) {}
    // Percent of the input read so far (position is where the packet read last ends); "100%"
    // is kept for the finished file.
    void Update(int64_t position) {
        if (Size_ <= 0 || position < 0)
            return;
        // Position 512000 of a 1024000-byte input gives 50; reaching the full size still gives
        // only 99.
        const int64_t percent = std::min<int64_t>(99, position * 100 / Size_);
        // Prints only when the percentage rises, so many packets within one percent produce one
        // line.
        if (percent > Shown_) {
            Shown_ = int(percent);
            std::printf("Encoding: %d%%\n", Shown_);
            std::fflush(stdout);
        }
    }

private:
    int64_t Size_;
    int Shown_ = -1;
};

// Opens input, decoder, encoder, resampler and output in turn, then moves samples through decode,
// resample, a FIFO of whole frames, encode and write; Options_ is a reference, so the options must
// outlive the encoder.
class TEncoder {
public:
    explicit TEncoder(const TOptions& options) : Options_(options) {}

    // The encoder is opened before the resampler because the resampler's output format is taken
    // from it, and before the output because the ASF stream copies its parameters; any step may
    // throw and leave Discard to clean up.
    void Run() {
        OpenInput();
        OpenEncoder();
        OpenResampler();
        OpenOutput();
        Encode();
        Finish();
    }

    // Removes an output file that was begun but not finished (never a device or a pipe).
    void Discard() {
        Output_.reset();
        struct stat st {};
        if (OutputCreated_ && ::lstat(Options_.Output.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(Options_.Output.c_str());
    }

private:
    void OpenInput() {
        // Allocated here rather than by avformat_open_input so the interrupt callback is in place
        // before the open starts.
        AVFormatContext* input = avformat_alloc_context();
        if (!input)
            throw TFailure("out of memory");
        // libavformat retries a read that a signal interrupted; this makes it give up instead
        // once we are asked to end.
        input->interrupt_callback.callback = [](void*) { return int(StopRequested); };
        // On failure avformat_open_input frees the context it was given, so input is handed to
        // Input_ only after success.
        Check(avformat_open_input(&input, Options_.Input.c_str(), nullptr, nullptr),
              "cannot open input " + Options_.Input);
        Input_.reset(input);
        Check(avformat_find_stream_info(Input_.get(), nullptr),
              "cannot read input " + Options_.Input);
        const AVCodec* decoder = nullptr;
        // Returns the stream index or a negative error, which Check turns into "no audio in";
        // decoder receives the matching decoder.
        StreamIndex_ = av_find_best_stream(Input_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        Check(StreamIndex_, "no audio in " + Options_.Input);
        Decoder_.reset(avcodec_alloc_context3(decoder));
        if (!Decoder_)
            throw TFailure("out of memory");
        Check(
            avcodec_parameters_to_context(Decoder_.get(), Input_->streams[StreamIndex_]->codecpar),
            "cannot decode " + Options_.Input);
        Check(avcodec_open2(Decoder_.get(), decoder, nullptr), "cannot decode " + Options_.Input);
    }

    // Returns null instead of throwing when the codec refuses to open with these settings, so the
    // caller can try another bit rate; only failed allocation throws.
    TCodec TryEncoder(const AVCodec* codec, int64_t bitRate) const {
        TCodec encoder(avcodec_alloc_context3(codec));
        if (!encoder)
            throw TFailure("out of memory");
        // Planar float, matching the format the resampler is set up to produce.
        encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
        encoder->sample_rate = Options_.Profile.SampleRate;
        av_channel_layout_default(&encoder->ch_layout, Options_.Profile.Channels);
        encoder->bit_rate = bitRate;
        // One tick per sample, so a frame's pts is the number of samples sent before it.
        encoder->time_base = AVRational{1, Options_.Profile.SampleRate};
        // Asks the codec to put its setup data in extradata, which the ASF header carries, rather
        // than in the packets.
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(encoder.get(), codec, nullptr) < 0)
            encoder.reset();
        return encoder;
    }

    void OpenEncoder() {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
        if (!codec)
            throw TFailure("this libavcodec has no WMA version 2 encoder");
        // The encoder refuses the lowest rates of the old profiles: take the lowest it accepts.
        const int64_t wanted = int64_t(Options_.Profile.Kbps) * 1000;
        // Tries the wanted rate and then steps of 1000 up to 320000, or the wanted rate alone when
        // it is higher; for 5_8_1 that is 5000, 6000 and so on until one opens. Each refused
        // attempt is released when Encoder_ is replaced.
        for (int64_t rate = wanted; rate <= std::max<int64_t>(wanted, 320000); rate += 1000) {
            Encoder_ = TryEncoder(codec, rate);
            if (!Encoder_)
                continue;
            // The notice is printed only when the rate had to be raised.
            if (rate != wanted) {
                std::printf("Bit rate %d kbit/s is below what the encoder accepts: encoding at "
                            "%lld kbit/s\n",
                            Options_.Profile.Kbps, static_cast<long long>(rate / 1000));
                std::fflush(stdout);
            }
            // A frame_size of 0 means the codec sets no fixed frame size; 1024 samples are used
            // then.
            FrameSize_ = Encoder_->frame_size > 0 ? Encoder_->frame_size : 1024;
            return;
        }
        // Reached only when no rate up to the limit opens; the setting is shown with the rate in
        // Hz rather than the kHz code.
        throw TFailure("the WMA encoder accepts no bit rate for setting " +
                       std::to_string(Options_.Profile.Kbps) + "_" +
                       std::to_string(Options_.Profile.SampleRate) + "_" +
                       std::to_string(Options_.Profile.Channels));
    }

    // Sets up conversion from whatever the decoder produces to the encoder's layout, rate and
    // format, plus the FIFO that collects converted samples into whole frames.
    void OpenResampler() {
        AVChannelLayout inputLayout{};
        // An unspecified order gives only a channel count, so the default layout for that count is
        // used.
        if (Decoder_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&inputLayout, Decoder_->ch_layout.nb_channels);
        else
            Check(av_channel_layout_copy(&inputLayout, &Decoder_->ch_layout), "channel layout");
        SwrContext* swr = nullptr;
        const int rc = swr_alloc_set_opts2(&swr, &Encoder_->ch_layout, Encoder_->sample_fmt,
                                           Encoder_->sample_rate, &inputLayout,
                                           Decoder_->sample_fmt, Decoder_->sample_rate, 0, nullptr);
        // Released before rc is checked, so a failed setup does not leak the layout.
        av_channel_layout_uninit(&inputLayout);
        // Taken over before the checks, so a context allocated by a failing call is still freed by
        // the deleter.
        Swr_.reset(swr);
        Check(rc, "cannot convert the input's samples");
        Check(swr_init(Swr_.get()), "cannot convert the input's samples");
        // Starts with room for four frames; av_audio_fifo_write enlarges it as needed.
        Fifo_.reset(av_audio_fifo_alloc(Encoder_->sample_fmt, Encoder_->ch_layout.nb_channels,
                                        FrameSize_ * 4));
        if (!Fifo_)
            throw TFailure("out of memory");
    }

    void OpenOutput() {
        // Checked before avio_open, which would create or truncate the output and so destroy an
        // input at the same path.
        if (SameFile(Options_.Input, Options_.Output))
            throw TFailure("the output would overwrite the input " + Options_.Input);
        AVFormatContext* output = nullptr;
        // The ASF container is chosen by name, whatever the output file's extension.
        Check(avformat_alloc_output_context2(&output, nullptr, "asf", Options_.Output.c_str()),
              "cannot make an ASF file");
        Output_.reset(output);
        AVStream* stream = avformat_new_stream(Output_.get(), nullptr);
        if (!stream)
            throw TFailure("out of memory");
        Check(avcodec_parameters_from_context(stream->codecpar, Encoder_.get()),
              "cannot set up the ASF stream");
        // A starting value only: the muxer may choose its own time base in avformat_write_header,
        // which is why packets are rescaled in SendToEncoder.
        stream->time_base = Encoder_->time_base;
        // Empty texts are left out, so no empty author or comment tag is written.
        if (!Options_.Author.empty())
            av_dict_set(&Output_->metadata, "author", Options_.Author.c_str(), 0);
        if (!Options_.Description.empty())
            av_dict_set(&Output_->metadata, "comment", Options_.Description.c_str(), 0);
        Check(avio_open(&Output_->pb, Options_.Output.c_str(), AVIO_FLAG_WRITE),
              "cannot create output " + Options_.Output);
        // Set only once avio_open has succeeded, so a failed open leaves anything at that path
        // alone.
        OutputCreated_ = true;
        Check(avformat_write_header(Output_.get(), nullptr),
              "cannot write output " + Options_.Output);
    }

    // Reads packets until end of input, decodes those of the chosen stream and resamples them into
    // the FIFO, encoding each whole frame; then drains the decoder, the resampler, the last
    // partial frame and the encoder in that order.
    void Encode() {
        TPacket packet(av_packet_alloc());
        TFrame decoded = NewFrame();
        if (!packet)
            throw TFailure("out of memory");
        TProgress progress(Input_->pb);
        for (;;) {
            // The request is checked again after the read, because a read interrupted by the
            // signal or cut short by the interrupt callback returns an error that would otherwise
            // be reported as "cannot read input".
            if (StopRequested)
                throw TFailure("stopped");
            const int rc = av_read_frame(Input_.get(), packet.get());
            if (StopRequested)
                throw TFailure("stopped");
            // End of input ends the loop; any other negative result throws.
            if (rc == AVERROR_EOF)
                break;
            Check(rc, "cannot read input " + Options_.Input);
            // Taken before av_packet_unref clears pos and size; a packet with no known position
            // falls back to the reader's current offset.
            const int64_t end =
                packet->pos >= 0 ? packet->pos + packet->size : avio_tell(Input_->pb);
            // Packets of other streams are dropped but still count towards progress.
            if (packet->stream_index == StreamIndex_) {
                Check(avcodec_send_packet(Decoder_.get(), packet.get()),
                      "cannot decode " + Options_.Input);
                ReceiveDecoded(decoded.get());
            }
            av_packet_unref(packet.get());
            progress.Update(end);
        }
        // A null packet starts draining, so ReceiveDecoded gets the decoder's remaining frames
        // until it reports end of file.
        Check(avcodec_send_packet(Decoder_.get(), nullptr), "cannot decode " + Options_.Input);
        ReceiveDecoded(decoded.get());
        // With no input the resampler gives out the samples it has delayed.
        Resample(nullptr, 0); // what the resampler still holds
        // Resample encodes every whole frame, so what is left here is shorter than one frame and
        // goes out as the padded last frame.
        if (av_audio_fifo_size(Fifo_.get()) > 0)
            EncodeFrame(true);
        // A null frame drains the encoder so its last packets are written.
        SendToEncoder(nullptr);
    }

    // EAGAIN means the decoder needs another packet and AVERROR_EOF means draining is done; each
    // frame is unreferenced after use so the same AVFrame can take the next one.
    void ReceiveDecoded(AVFrame* frame) {
        for (;;) {
            const int rc = avcodec_receive_frame(Decoder_.get(), frame);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return;
            Check(rc, "cannot decode " + Options_.Input);
            // extended_data holds one pointer per plane for planar formats, or a single pointer
            // for interleaved ones.
            Resample(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            av_frame_unref(frame);
        }
    }

    // Converts to planar float at the profile's rate and channels, then feeds whole frames.
    void Resample(const uint8_t** data, int samples) {
        for (;;) {
            // An upper bound on the output for these input samples plus what the resampler holds,
            // used to size the buffer for this conversion.
            const int room = swr_get_out_samples(Swr_.get(), samples);
            Check(room, "cannot convert the input's samples");
            // Zero means nothing is left to produce, which ends a drain with no input.
            if (room == 0)
                return;
            uint8_t** converted = nullptr;
            Check(av_samples_alloc_array_and_samples(&converted, nullptr,
                                                     Encoder_->ch_layout.nb_channels, room,
                                                     Encoder_->sample_fmt, 0),
                  "out of memory");
            const int made = swr_convert(Swr_.get(), converted, room, data, samples);
            int written = made;
            if (made > 0)
                written =
                    av_audio_fifo_write(Fifo_.get(), reinterpret_cast<void**>(converted), made);
            // Freed before the checks, so a failed conversion or FIFO write does not leak the
            // buffers.
            av_freep(&converted[0]);
            av_freep(&converted);
            Check(made, "cannot convert the input's samples");
            Check(written, "out of memory");
            // Whole frames are encoded as soon as they are available, so between calls the FIFO
            // holds less than one frame.
            while (av_audio_fifo_size(Fifo_.get()) >= FrameSize_)
                EncodeFrame(false);
            // With input, one call converts it all; without, repeat until nothing is left.
            if (data || made == 0)
                return;
        }
    }

    // Reads up to one frame from the FIFO; a short read is accepted only for the last frame.
    void EncodeFrame(bool last) {
        TFrame frame = NewFrame();
        frame->nb_samples = FrameSize_;
        frame->format = Encoder_->sample_fmt;
        frame->sample_rate = Encoder_->sample_rate;
        Check(av_channel_layout_copy(&frame->ch_layout, &Encoder_->ch_layout), "channel layout");
        Check(av_frame_get_buffer(frame.get(), 0), "out of memory");
        // Less than a full frame is available only when draining at the end of input.
        const int available = std::min(av_audio_fifo_size(Fifo_.get()), FrameSize_);
        Check(av_audio_fifo_read(Fifo_.get(), reinterpret_cast<void**>(frame->data), available),
              "out of memory");
        if (available < FrameSize_) {
            if (!last)
                throw TFailure("internal: short frame");
            // The encoder takes whole frames only: the last one is padded with silence.
            av_samples_set_silence(frame->data, available, FrameSize_ - available,
                                   frame->ch_layout.nb_channels, Encoder_->sample_fmt);
        }
        // With a frame size of 2048, the frames get pts 0, 2048, 4096 and so on, in ticks of one
        // sample.
        frame->pts = NextPts_;
        NextPts_ += FrameSize_;
        SendToEncoder(frame.get());
    }

    // A null frame drains the encoder; the loop writes every packet it hands back until it needs
    // more input or reports end of file.
    void SendToEncoder(AVFrame* frame) {
        Check(avcodec_send_frame(Encoder_.get(), frame), "cannot encode");
        TPacket packet(av_packet_alloc());
        if (!packet)
            throw TFailure("out of memory");
        for (;;) {
            const int rc = avcodec_receive_packet(Encoder_.get(), packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return;
            Check(rc, "cannot encode");
            // The output has a single stream, at index 0.
            packet->stream_index = 0;
            // Converts from ticks of one sample to the time base the muxer chose for the stream.
            av_packet_rescale_ts(packet.get(), Encoder_->time_base, Output_->streams[0]->time_base);
            // A write past the file-size limit fails here like any other write error, because main
            // ignores SIGXFSZ.
            Check(av_interleaved_write_frame(Output_.get(), packet.get()),
                  "cannot write output " + Options_.Output);
        }
    }

    // The trailer is written and the file closed with its result checked, because data still
    // buffered is flushed on close and that flush can fail too.
    void Finish() {
        Check(av_write_trailer(Output_.get()), "cannot write output " + Options_.Output);
        Check(avio_closep(&Output_->pb), "cannot write output " + Options_.Output);
        Output_.reset();
        // Printed only once the file is complete and closed, so "100%" is the last line of a
        // successful run.
        std::printf("100%%\n");
        std::fflush(stdout);
    }

    // Not owned: refers to the options main keeps for the whole run.
    const TOptions& Options_;
    TInput Input_;
    int StreamIndex_ = -1;
    TCodec Decoder_;
    TCodec Encoder_;
    int FrameSize_ = 0;
    TSwr Swr_;
    TFifo Fifo_;
    TOutput Output_;
    // Set once this run has created the output file; Discard removes a file only when this is set.
    bool OutputCreated_ = false;
    // Sample count already sent to the encoder, used as the next frame's pts.
    int64_t NextPts_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    // Keeps libav's own log messages off the terminal.
    av_log_set_level(AV_LOG_QUIET); // our own lines say what went wrong
    // Asked to end (the job was stopped): the unfinished output is removed before leaving. No
    // SA_RESTART, so that a read waiting for input returns and the loop sees the request.
    // The request may come just before a read starts waiting; the alarm then interrupts that
    // wait a moment later, and again each second until the read gives up.
    struct sigaction action {};
    // Only sets the flag and arms the alarm, both of which may be done inside a signal handler.
    action.sa_handler = [](int) {
        StopRequested = 1;
        ::alarm(1);
    };
    // sa_flags stays zero, so SA_RESTART is not set and a blocking read returns with EINTR.
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    struct sigaction wake {};
    // Re-arms itself each second, so a read that started waiting after the request is still
    // interrupted; without a handler, SIGALRM's default action would end the process with no ERROR
    // line.
    wake.sa_handler = [](int) { ::alarm(1); };
    sigemptyset(&wake.sa_mask);
    ::sigaction(SIGALRM, &wake, nullptr);
    // Past a file-size limit the write fails and is reported like any other write failure.
    ::signal(SIGXFSZ, SIG_IGN);
    try {
        const TOptions options = ParseOptions(argc, argv);
        TEncoder encoder(options);
        // Any failure during the run removes the unfinished output before the error is rethrown
        // and printed.
        try {
            encoder.Run();
        } catch (...) {
            encoder.Discard();
            throw;
        }
        return EXIT_SUCCESS;
    } catch (const std::exception& e) {
        // Progress already printed is flushed before the error line, so on a shared terminal the
        // ERROR line comes after it.
        std::fflush(stdout);
        // Option errors and run failures alike end here with one "ERROR: " line and a non-zero
        // exit.
        std::fprintf(stderr, "ERROR: %s\n", e.what());
        return EXIT_FAILURE;
    }
}
