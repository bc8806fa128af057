#pragma once
// The file names the window offers and accepts for pictures and videos. What a file holds is
// still told by its content (StillPicture::load, the decoder's open); the names only fill the
// file dialogs and decide whether a dropped file is a picture or a video.

#include <QString>

namespace Media {

inline constexpr const char *kPictureSuffixes[] = {"jpg", "jpeg", "png", "pgm", "ppm",  "pnm",
                                                   "pbm", "pam",  "bmp", "tif", "tiff", "webp"};
// The containers the FFmpeg libraries open through our decoding path.
inline constexpr const char *kVideoSuffixes[] = {"mp4", "m4v", "mkv",  "mov", "webm", "avi",
                                                 "gif", "mpg", "mpeg", "ts",  "m2ts", "mts",
                                                 "wmv", "asf", "flv",  "3gp", "ogv",  "mxf"};

bool isPictureName(const QString &path);
bool isVideoName(const QString &path);

// A dialog filter such as "All pictures (*.jpg *.JPG ...)": each suffix in lower and upper case,
// since file dialogs match names case by case on Linux.
QString pictureFilter(const QString &label);
QString videoFilter(const QString &label);

} // namespace Media
