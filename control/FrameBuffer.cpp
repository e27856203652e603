/*
 * Collects changed regions from store() until takeChanges() empties them. Only the first store of
 * such a batch returns true, so a slow GUI gets one notice for many updates.
 */
#include "FrameBuffer.h"

#include <cstring>

bool FrameBuffer::store(const std::uint8_t* pixels, int width, int height, int stride,
                        const QRegion& rects)
{
    QMutexLocker lock(&m_mutex);
    QRegion changed = rects;
    // A new image starts with undefined pixels, so the whole frame is copied whatever rects says.
    if (m_image.width() != width || m_image.height() != height) {
        m_image = QImage(width, height, QImage::Format_RGB32);
        changed = QRect(0, 0, width, height);
    }
    // Clipping keeps the copies below inside both buffers.
    changed &= QRect(0, 0, width, height);
    for (const QRect& r : changed) {
        const int rowBytes = r.width() * 4;
        // QRect::bottom() is the last row itself, hence <=.
        for (int y = r.top(); y <= r.bottom(); ++y)
            std::memcpy(m_image.scanLine(y) + r.left() * 4, pixels + y * stride + r.left() * 4,
                        rowBytes);
    }
    m_pending += changed;
    const bool tell = !m_notified && !changed.isEmpty();
    if (tell)
        m_notified = true;
    return tell;
}

QRegion FrameBuffer::takeChanges()
{
    QMutexLocker lock(&m_mutex);
    // Reset under the same lock that empties the region, so a later store gives notice again.
    m_notified = false;
    QRegion changes;
    changes.swap(m_pending);
    return changes;
}

QImage FrameBuffer::snapshot() const
{
    QMutexLocker lock(&m_mutex);
    return m_image.copy();
}

bool FrameBuffer::hasFrame() const
{
    QMutexLocker lock(&m_mutex);
    return !m_image.isNull();
}
