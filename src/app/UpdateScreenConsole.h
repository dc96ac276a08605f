// The update screen on a terminal, for headless runs: its title, tip and speed lines are echoed as
// they change, and the confirmation box is answered (yes, no, or asked on the terminal) by
// pressing OK or Cancel through the event system, as a finger would.
#pragma once

#include <chrono>
#include <string>

#include "engine/GameObject.h"
#include "engine/ui/Widgets.h"

namespace vexa::app {

class HotFix;

class UpdateScreenConsole {
 public:
  enum class Outcome { Running, Declined };
  // answer: "yes", "no" or "ask".
  UpdateScreenConsole(HotFix* screen, std::string answer);
  ~UpdateScreenConsole();

  // Looks at the screen after a frame. Declined: the player said no to a box whose Cancel cannot
  // be pressed, so the game cannot go on.
  Outcome AfterFrame();
  // Echoes what is still waiting for its turn.
  void Flush();

  // Presses a button where a finger would: down, up and click on what the event system finds
  // under its centre (the button itself when something else covers it).
  static void Press(engine::ui::Button* button);

 private:
  using Clock = std::chrono::steady_clock;
  struct Line {
    const char* name;
    bool throttled;  // every change is throttled, not only progress within a step
    std::string shown;
    std::string pending;
    Clock::time_point at{};
  };
  void Echo(Line& line, const std::string& value, Clock::time_point now);
  bool Ask(const std::string& message, bool canCancel);

  engine::ObjPtr<HotFix> screen_;
  std::string answer_;
  Line title_{"title", false, {}, {}, {}}, tip_{"tip", false, {}, {}, {}}, speed_{"speed", true, {}, {}, {}};
  std::string finished_;
  engine::ObjPtr<engine::GameObject> box_;
  bool boxEchoed_ = false;
};

// After a question was printed: "n" without a terminal; otherwise y/yes or n/no read from it,
// asking again for anything else; false at the end of input.
bool ReadYesNoFromTerminal();

}  // namespace vexa::app
