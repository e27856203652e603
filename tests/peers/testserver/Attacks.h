#pragma once

// Graphics updates a hostile server would send to wear a client down: a pointer flood and
// frames of scattered small rectangles. Both go on for many turns of the server's loop (Job.h).

#include "Job.h"

#include <freerdp/peer.h>

#include <cstdint>
#include <memory>

namespace testserver {

// One 32-bpp colour pointer as large as the client takes (384x384 with the large-pointer
// capability's 384 flag, else 96x96 with its 96 flag, else 32x32, and never more than the
// client's fast-path reassembly limit), then Cached Pointer updates naming it, as fast as the
// socket takes them, for `seconds`. Logs "pointer-flood pointer WxH" at the start and
// "pointer-flood sent N" (the cached updates) at the end. Null when the pointer cannot be sent.
std::unique_ptr<Job> startPointerFlood(freerdp_peer* peer, std::uint32_t seconds, LogFunction log);

// `frames` surface-command updates of `rects` 4x4 rectangles each, solid colours other than
// `background`, at random places on the 4-pixel grid of the desktop (its first 8192x8192).
// A frame is one fast-path update (with frame markers if the client takes them), so a FreeRDP
// client draws it between one BeginPaint and one EndPaint; a frame beyond the client's
// reassembly limit goes out in as many updates as it takes. Logs "scatter sent F frames of R
// rects, C cells" where C counts the distinct grid cells painted. Null when the client takes no
// surface commands.
std::unique_ptr<Job> startScatter(freerdp_peer* peer, std::uint32_t rects, std::uint32_t frames,
                                  std::uint32_t background, LogFunction log);

} // namespace testserver
