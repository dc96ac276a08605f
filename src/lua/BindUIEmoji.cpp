// The emoji and link label for scripts: its text goes through the engine text binding, and its
// link taps arrive on onHrefClick with the target.
#include <memory>

#include "lua/BindEvents.h"
#include "lua/LuaBinder.h"
#include "ui/EmojiText.h"

namespace vexa::lua {

namespace {

std::shared_ptr<ui::HrefClickEvent> OnHrefClick(ui::EmojiText* t) {
  return {std::static_pointer_cast<ui::EmojiText>(t->shared_from_this()), &t->onHrefClick()};
}

}  // namespace

void BindUIEmoji(bind::Registrar& reg) {
  reg.Class<ui::EmojiText>("EmojiText").Base<engine::ui::Text>().Property<&OnHrefClick>("onHrefClick");
}

}  // namespace vexa::lua
