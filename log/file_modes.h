#pragma once
// The modes of what the tool writes, whatever the umask: folders and shared files (the log, the
// settings) readable by all and written by the user only, private state by the user only.

#include <QFileDevice>
#include <QString>

namespace FileModes {

inline constexpr QFileDevice::Permissions kFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
    QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther; // 0755
inline constexpr QFileDevice::Permissions kFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::ReadOther; // 0644
inline constexpr QFileDevice::Permissions kPrivateFile =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner; // 0600

// Makes the folder and every missing folder above it, each with kFolder; true when it exists.
bool makeFolder(const QString &path);

} // namespace FileModes
