#pragma once
// The desktop image that the GUI paints, shared between a session's FreeRDP threads (which write
// the changed rectangles) and the GUI thread (which paints them). One mutex, held only while
// copying; the GUI never sees FreeRDP's own buffer.

#include <QImage>
#include <QMutex>
#include <QRegion>

#include <atomic>
#include <cstdint>

class FrameBuffer
{
public:
    // FreeRDP side. Copies rects (desktop coordinates) from a 32-bit BGRX buffer of the given
    // size and stride; reallocates when the size changed. Returns true when the GUI should be
    // told (nothing told yet since it last took the changes).
    bool store(const std::uint8_t* pixels, int width, int height, int stride, const QRegion& rects);

    // GUI side: the changed region since the last call (desktop coordinates).
    QRegion takeChanges();
    // GUI side: runs paint(image) with the lock held; image is null before the first frame.
    template <typename Paint> void withImage(Paint&& paint)
    {
        QMutexLocker lock(&m_mutex);
        paint(static_cast<const QImage&>(m_image));
    }
    QImage snapshot() const;
    bool hasFrame() const;

private:
    mutable QMutex m_mutex;
    QImage m_image;
    QRegion m_pending;
    bool m_notified = false;
};
