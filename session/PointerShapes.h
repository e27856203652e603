#pragma once
// The server's pointer shapes become CursorShapes posted to the GUI.

struct rdp_graphics;

bool registerPointerShapes(rdp_graphics* graphics);
