#include <QtCore/qglobal.h>

#include "ui/theme/app_icon_xpm.h"

// Outside any namespace: Q_INIT_RESOURCE declares the generated initialiser. A static library's
// resource object would otherwise be dropped by the linker.
static void init_qelvo_icon_resources() { Q_INIT_RESOURCE(qelvo_icons); }

namespace ryn::qtui {

void register_qelvo_icon_resources() { init_qelvo_icon_resources(); }

}  // namespace ryn::qtui
