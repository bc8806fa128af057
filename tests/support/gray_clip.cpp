/*
 * Encodes one flat frame per gray level, in the order given, through OpenCV's FFmpeg backend.
 */
#include "gray_clip.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace testsupport {

bool writeGrayClip(const QString &path, const std::vector<int> &grays, double fps, QSize size)
{
    const cv::Size frameSize(size.width(), size.height());
    cv::VideoWriter writer(path.toStdString(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'),
                           fps, frameSize);
    if (!writer.isOpened())
        return false;
    // Equal blue, green and red make gray; the writer's destructor completes the file on return.
    for (int g : grays)
        writer.write(cv::Mat(frameSize, CV_8UC3, cv::Scalar(g, g, g)));
    return true;
}

} // namespace testsupport
