#include "frame_source.h"

#include "batch_policy.h"
#include "device_packet.h"
#include "gray_image.h"
#include "native_decoder.h"
#include "panel_sampler.h"
#include "picture_turn.h"

#include <filesystem>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <utility>

namespace Media {

namespace {

const char *const kFileProtocol = "file:";

// The described path: OpenCV's capture (BGR of the whole frame), gray, then the bilinear resize.
class OpenCvSource : public FrameSource
{
  public:
    OpenOutcome open(const std::string &path) override
    {
        m_pending = false;
        try {
            const BatchPolicyForNewThreads batch; // the decoder's threads are made by the open
            m_capture.open(ffmpegFileName(path), cv::CAP_FFMPEG);
            // The capture turns by the display matrix the wrong way round for quarter turns (its
            // angle is counterclockwise, and it turns clockwise by it): the turn is ours instead.
            m_turn = 0;
            if (m_capture.isOpened() && m_capture.set(cv::CAP_PROP_ORIENTATION_AUTO, 0.0))
                m_turn = clockwiseTurn(-m_capture.get(cv::CAP_PROP_ORIENTATION_META));
            if (!m_capture.isOpened())
                return OpenOutcome::CannotOpen;
            // The first frame is kept for next(), which converts it by the fit set by then.
            m_pending = m_capture.read(m_frame) && !m_frame.empty();
        } catch (const cv::Exception &) {
            m_capture.release();
            return OpenOutcome::CannotOpen;
        }
        return m_pending ? OpenOutcome::Opened : OpenOutcome::NoFrameDecodes;
    }
    bool next(cv::Mat &panel) override
    {
        try {
            const bool read = std::exchange(m_pending, false) || m_capture.read(m_frame);
            if (!read || m_frame.empty() || !toGray8(m_frame, m_gray))
                return false;
            turnClockwise(m_gray, m_turn, m_turned);
            return toPanel(m_turned, m_fit, panel);
        } catch (const cv::Exception &) {
            return false; // a decoder failure counts as the end of the file
        }
    }
    bool rewind() override
    {
        m_pending = false;
        try {
            return m_capture.set(cv::CAP_PROP_POS_FRAMES, 0.0);
        } catch (const cv::Exception &) {
            return false;
        }
    }

  private:
    cv::VideoCapture m_capture;
    cv::Mat m_frame;
    cv::Mat m_gray;
    cv::Mat m_turned;
    int m_turn = 0;         // clockwise, by the display matrix
    bool m_pending = false; // m_frame holds the first frame, read by the open
};

} // namespace

std::string ffmpegFileName(const std::string &path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return std::string(kFileProtocol) + (error ? path : absolute.string());
}

std::unique_ptr<FrameSource> makeFrameSource(Decoder decoder, int fps, int threads)
{
    if (decoder == Decoder::OpenCv)
        return std::make_unique<OpenCvSource>();
    return std::make_unique<NativeDecoder>(threads, fps);
}

} // namespace Media
