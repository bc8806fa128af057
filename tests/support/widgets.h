#pragma once
// Named widgets of a window. A missing one ends the run at once: every later step would only fail
// on a null pointer.

#include <QImage>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QTest>

namespace testsupport {

template <typename T> T *child(const QObject &parent, const char *name)
{
    T *found = parent.findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no widget %s", name);
    return found;
}

inline QPushButton *button(const QObject &parent, const char *name)
{
    return child<QPushButton>(parent, name);
}

inline QLineEdit *edit(const QObject &parent, const char *name)
{
    return child<QLineEdit>(parent, name);
}

// What the preview area shows: the panel's image (a null image when nothing is shown).
inline QImage previewImage(const QObject &window)
{
    return child<QWidget>(window, "panelPreview")->property("image").value<QImage>();
}

// The main window's chosen video has opened, or been refused: it opens off the GUI thread. A
// template, so that this folder needs nothing of the window's.
template <typename Window> bool waitForVideoOpen(const Window &window, int ms = 30000)
{
    return QTest::qWaitFor([&] { return !window.videoOpening(); }, ms);
}

} // namespace testsupport
