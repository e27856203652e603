/*
 * Gives FreeRDP the callbacks that turn server pointers into cursor shapes for the GUI. pointerNew
 * decodes the server's masks into a QImage stored beside FreeRDP's own pointer data, pointerSet
 * posts that image to the session found through the context, and pointerFree deletes it. Hiding
 * the pointer or restoring the default posts a shape without an image.
 */
#include "PointerShapes.h"

#include "RdpSession.h"

#include <freerdp/codec/color.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/graphics.h>

namespace {

// The rdpPointer must stay the first member, because the callbacks cast FreeRDP's rdpPointer* to
// this type. FreeRDP allocates it as plain memory and runs no constructor or destructor, hence the
// raw owning pointer.
struct SessionPointer
{
    rdpPointer pointer;
    QImage* image;
};

BOOL pointerNew(rdpContext* context, rdpPointer* pointer)
{
    auto* own = reinterpret_cast<SessionPointer*>(pointer);
    own->image = nullptr;
    // An empty shape, or one arriving before GDI provides the palette, still succeeds; its image
    // stays null, so pointerSet hides the cursor.
    if (pointer->width == 0 || pointer->height == 0 || !context->gdi)
        return TRUE;
    // BGRA32 in memory is QImage's ARGB32 on little-endian machines.
    auto image = std::make_unique<QImage>(static_cast<int>(pointer->width),
                                          static_cast<int>(pointer->height), QImage::Format_ARGB32);
    // On failure the unique_ptr frees the half-made image and own->image stays null.
    if (!freerdp_image_copy_from_pointer_data(
            image->bits(), PIXEL_FORMAT_BGRA32, static_cast<UINT32>(image->bytesPerLine()), 0, 0,
            pointer->width, pointer->height, pointer->xorMaskData, pointer->lengthXorMask,
            pointer->andMaskData, pointer->lengthAndMask, pointer->xorBpp, &context->gdi->palette))
        return FALSE;
    own->image = image.release();
    return TRUE;
}

void pointerFree(rdpContext*, rdpPointer* pointer)
{
    auto* own = reinterpret_cast<SessionPointer*>(pointer);
    delete own->image;
    own->image = nullptr;
}

BOOL pointerSet(rdpContext* context, const rdpPointer* pointer)
{
    const auto* own = reinterpret_cast<const SessionPointer*>(pointer);
    CursorShape shape;
    if (own->image) {
        shape.kind = CursorShape::Kind::Image;
        // Shared, not copied: a server may re-send a cached pointer thousands of times a second,
        // and the image is never written again once made.
        shape.image = *own->image;
        shape.hotSpot = QPoint(static_cast<int>(pointer->xPos), static_cast<int>(pointer->yPos));
    } else {
        shape.kind = CursorShape::Kind::Hidden;
    }
    RdpSession::of(context)->postCursor(std::move(shape));
    return TRUE;
}

BOOL pointerSetNull(rdpContext* context)
{
    RdpSession::of(context)->postCursor({CursorShape::Kind::Hidden, {}, {}});
    return TRUE;
}

BOOL pointerSetDefault(rdpContext* context)
{
    RdpSession::of(context)->postCursor({CursorShape::Kind::Default, {}, {}});
    return TRUE;
}

BOOL pointerSetPosition(rdpContext*, UINT32, UINT32)
{
    // Moving the user's own pointer on request of the server is not done.
    return TRUE;
}

} // namespace

bool registerPointerShapes(rdp_graphics* graphics)
{
    rdpPointer pointer{};
    // Makes FreeRDP allocate room for the image field too; with sizeof(rdpPointer), pointerNew
    // would write past the end.
    pointer.size = sizeof(SessionPointer);
    pointer.New = pointerNew;
    pointer.Free = pointerFree;
    pointer.Set = pointerSet;
    pointer.SetNull = pointerSetNull;
    pointer.SetDefault = pointerSetDefault;
    pointer.SetPosition = pointerSetPosition;
    graphics_register_pointer(graphics, &pointer);
    return true;
}
