// The opening text of every overlay-form unit (overlay_prelude.cpp).
#pragma once

namespace Brevian::Codegen {
extern const char kOverlayPrelude[];
}
