#pragma once

namespace ryn::qtui {

// The application icon compiled into the program (XPM: 173 x 150 pixels, 160 colours).
extern const char* const kQelvoAppIconXpm[];

// Registers the compiled-in icon resources ":/qelvo/QV-app.ico" and ":/qelvo/QV-ico.png".
// Call once per process (qt_application does).
void register_qelvo_icon_resources();

}  // namespace ryn::qtui
