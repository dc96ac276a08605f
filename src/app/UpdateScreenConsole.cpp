/*
 * Mirrors the update screen on standard output and answers its confirmation box. After each frame
 * AfterFrame compares the screen's texts with what was last printed, and Echo prints a change at
 * once or holds it back when it is mere progress. When the box is active, held lines are printed
 * first, then the box is echoed, an answer is obtained and the matching button is pressed through
 * the event system. Waiting for an answer on the terminal blocks the frame loop.
 */
#include "app/UpdateScreenConsole.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <vector>

#include "app/HotFix.h"
#include "engine/RectTransform.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/Layout.h"
#include "engine/ui/UIComponents.h"

namespace vexa::app {

namespace {

namespace eui = engine::ui;

constexpr auto kEchoInterval = std::chrono::milliseconds(500);

void Print(const std::string& line) {
  // Flushed line by line, so the output also appears promptly when it goes to a pipe or a file.
  std::printf("[update] %s\n", line.c_str());
  std::fflush(stdout);
}

// A widget that is gone reads as empty text, which Echo treats as a cleared line.
std::string TextOf(const engine::ObjPtr<eui::Text>& text) {
  const eui::Text* t = text.get();
  return t ? t->text() : std::string();
}

// The box starts out inactive, so it is reached by its path under the canvas instead of by a
// search for its own name.
engine::GameObject* FindBox() {
  engine::GameObject* canvas = engine::GameObject::Find("Canvas");
  return canvas ? eui::FindByPath(*canvas, "ConfirmBox") : nullptr;
}

eui::Button* ButtonAt(engine::GameObject* box, const char* path) {
  engine::GameObject* go = eui::FindByPath(*box, path);
  return go ? go->GetComponent<eui::Button>() : nullptr;
}

}  // namespace

UpdateScreenConsole::UpdateScreenConsole(HotFix* screen, std::string answer)
    : screen_(screen), answer_(std::move(answer)) {}

UpdateScreenConsole::~UpdateScreenConsole() {
  Flush();
}

// `shown` is the text last printed, `pending` the newest text held back. Only one text is held: if
// a line was printed at 0 ms and changes at 100 and 300 ms, the first change is never printed.
void UpdateScreenConsole::Echo(Line& line, const std::string& value, Clock::time_point now) {
  // Clearing `shown` too means the same text is printed again if it comes back after a blank.
  if (value.empty()) {
    line.shown.clear();
    line.pending.clear();
    return;
  }
  // The text has returned to what is already printed, so a held text is out of date.
  if (value == line.shown) {
    line.pending.clear();
    return;
  }
  // Progress of one step ("下载中[12kb/300kb]" after "下载中[4kb/300kb]") and the speed line are
  // echoed at most twice a second; a new step or message at once.
  const size_t bracket = value.find('[');
  // Compares everything up to and including the bracket. "下载中" takes 9 bytes in UTF-8, so the
  // bracket is at index 9 and the first 10 bytes must match; a different step title fails this and
  // is printed at once.
  const bool progress = line.throttled || (bracket != std::string::npos && line.shown.size() > bracket &&
                                           line.shown.compare(0, bracket + 1, value, 0, bracket + 1) == 0);
  if (progress && now - line.at < kEchoInterval) {
    line.pending = value;
    return;
  }
  Print(std::string(line.name) + ": " + value);
  line.shown = value;
  line.pending.clear();
  line.at = now;
}

void UpdateScreenConsole::Flush() {
  for (Line* line : {&title_, &tip_, &speed_}) {
    if (line->pending.empty()) continue;
    Print(std::string(line->name) + ": " + line->pending);
    line->shown = line->pending;
    line->pending.clear();
  }
}

void UpdateScreenConsole::Press(eui::Button* button) {
  if (!button) return;
  engine::GameObject* go = button->gameObject();
  // Brings the interface up to date first, since the corners read next depend on its layout.
  eui::UpdateInterface(true);
  const auto corners = static_cast<engine::RectTransform*>(go->transform())->GetWorldCorners();
  eui::PointerEventData data;
  data.pointerId = 0;
  // Corners 0 and 2 lie diagonally opposite, so their mean is the centre: (100, 200) and (300,
  // 260) give (200, 230).
  data.position = data.pressPosition = (glm::vec2(corners[0]) + glm::vec2(corners[2])) * 0.5f;
  data.button = eui::InputButton::Left;
  data.eligibleForClick = true;
  engine::GameObject* target = go;
  if (eui::EventSystem* events = eui::EventSystem::current()) {
    std::vector<eui::RaycastResult> hits;
    events->RaycastAll(data, hits);
    if (!hits.empty()) {
      data.pointerCurrentRaycast = data.pointerPressRaycast = hits.front();
      engine::GameObject* hit = hits.front().gameObject.get();
      // The topmost hit is often a child or the image of the button, so the test asks which object
      // would handle the click, not whether the hit is the button itself. Without an event system
      // or a hit, the target stays the button.
      if (eui::ExecuteEvents::GetEventHandler<eui::IPointerClickHandler>(hit) != go)
        Print(std::string("something covers ") + go->name() + "; pressing it directly");
      else
        target = hit;
    }
  }
  using namespace eui::ExecuteEvents;
  engine::GameObject* pressed =
      ExecuteHierarchy<eui::IPointerDownHandler>(target, data, &eui::IPointerDownHandler::OnPointerDown);
  // Set before up and click are sent, so their handlers see which object took the press; if none
  // took it, the button stands in.
  data.pointerPress = data.rawPointerPress = engine::ObjPtr<engine::GameObject>(pressed ? pressed : go);
  ExecuteHierarchy<eui::IPointerUpHandler>(target, data, &eui::IPointerUpHandler::OnPointerUp);
  ExecuteHierarchy<eui::IPointerClickHandler>(target, data, &eui::IPointerClickHandler::OnPointerClick);
}

// "yes" and "no" answer without a prompt; any other setting asks on the terminal.
bool UpdateScreenConsole::Ask(const std::string& message, bool canCancel) {
  if (answer_ == "yes") return true;
  if (answer_ == "no") return false;
  std::printf("[update] %s? [y/n] ", canCancel ? "OK or Cancel (y: OK, n: Cancel)" : "OK (y) or stop the game (n)");
  return ReadYesNoFromTerminal();
}

bool ReadYesNoFromTerminal() {
  std::fflush(stdout);
  // Without a terminal nobody can answer, so the question is declined instead of waiting on input.
  if (::isatty(STDIN_FILENO) != 1) {
    std::printf("n (no terminal)\n");
    std::fflush(stdout);
    return false;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "y" || line == "Y" || line == "yes") return true;
    if (line == "n" || line == "N" || line == "no") return false;
    std::printf("[y/n] ");
    std::fflush(stdout);
  }
  return false;
}

UpdateScreenConsole::Outcome UpdateScreenConsole::AfterFrame() {
  const auto now = Clock::now();
  if (HotFix* screen = screen_.get()) {
    Echo(title_, TextOf(screen->title), now);
    Echo(tip_, TextOf(screen->tip), now);
    Echo(speed_, TextOf(screen->speed), now);
    for (Line* line : {&title_, &tip_, &speed_})
      if (!line->pending.empty() && now - line->at >= kEchoInterval) Echo(*line, line->pending, now);
    const std::string finished = TextOf(screen->isFinished);
    // Remembering the last value makes "finished" appear once per change to "1" rather than on
    // every frame.
    if (finished != finished_) {
      finished_ = finished;
      if (finished == "1") {
        Flush();
        Print("finished");
      }
    }
  }

  // Looked up again on each frame until found, and once more if the box has been destroyed since.
  if (!box_.get()) box_ = engine::ObjPtr<engine::GameObject>(FindBox());
  engine::GameObject* box = box_.get();
  if (!box || !box->activeInHierarchy()) {
    boxEchoed_ = false;
    return Outcome::Running;
  }
  engine::GameObject* textObject = eui::FindByPath(*box, "Text");
  const eui::Text* text = textObject ? textObject->GetComponent<eui::Text>() : nullptr;
  eui::Button* ok = ButtonAt(box, "OK");
  eui::Button* cancel = ButtonAt(box, "Cancel");
  const bool canCancel = cancel && cancel->IsInteractable();
  const std::string message = text ? text->text() : std::string();
  if (!boxEchoed_) {
    // Held progress is printed before the question, so the lines keep their order.
    Flush();
    Print("box: " + message + (canCancel ? " [OK/Cancel]" : " [OK]"));
    boxEchoed_ = true;
  }
  if (Ask(message, canCancel)) {
    // Declined also covers a yes that cannot be carried out because the box has no OK button.
    if (!ok) {
      Print("the box has no OK button to press; the run ends");
      return Outcome::Declined;
    }
    Print("pressed OK");
    Press(ok);
  } else if (canCancel) {
    Print("pressed Cancel");
    Press(cancel);
  } else {
    Print("Cancel cannot be pressed here; the game cannot go on without this, so the run ends");
    return Outcome::Declined;
  }
  // The next box (if any) is a new prompt.
  boxEchoed_ = false;
  return Outcome::Running;
}

}  // namespace vexa::app
