// Touch gestures for scripts: the recognisers, their states and events, and the runtime's host
// with its settings, simultaneous pairs and capture hook.
#include "engine/gestures/Gestures.h"
#include "lua/BindEvents.h"
#include "lua/LuaBinder.h"

namespace vexa::lua {

namespace {

namespace eg = engine::gestures;

// Turns the reference into the pointer the binder hands out. It is the address of the one host, so
// scripts share that object and do not get a copy.
eg::GestureHost* HostInstance() {
  return &eg::GestureHost::Instance();
}
// The host takes plain pointers. The shared handles belong to the caller and outlive the call, so
// get() is enough.
bool CanExecuteSimultaneously(eg::GestureHost* host, const eg::GesturePtr& a, const eg::GesturePtr& b) {
  return host->CanExecuteSimultaneously(a.get(), b.get());
}
// host:SetCaptureGestureHandler(function(obj) return true / false / nil end); nil removes it.
void SetCaptureGestureHandler(eg::GestureHost* host, std::function<std::optional<bool>(engine::GameObject*)> fn) {
  // A single slot is overwritten, so setting a handler drops the previous one. The optional result
  // keeps nil distinct from false, giving a handler three possible answers.
  host->CaptureGestureHandler = std::move(fn);
}

}  // namespace

// The event type is registered ahead of Gesture, whose StateUpdated property hands such events
// out, and Gesture ahead of the recognisers derived from it.
void BindGestures(bind::Registrar& reg) {
  reg.Enum<eg::GestureState>("GestureState", {{"Possible", eg::GestureState::Possible},
                                              {"Began", eg::GestureState::Began},
                                              {"Executing", eg::GestureState::Executing},
                                              {"Ended", eg::GestureState::Ended},
                                              {"EndPending", eg::GestureState::EndPending},
                                              {"Failed", eg::GestureState::Failed}});
  // Scripts get these fields from the host's settings property, which points into the host, so a
  // write changes the live value and not a copy.
  reg.Class<eg::GestureSettings>("GestureSettings")
      .Field<&eg::GestureSettings::tapMovementUnits>("tapMovementUnits")
      .Field<&eg::GestureSettings::tapMaxSeconds>("tapMaxSeconds")
      .Field<&eg::GestureSettings::longPressSeconds>("longPressSeconds")
      .Field<&eg::GestureSettings::longPressMovementUnits>("longPressMovementUnits")
      .Field<&eg::GestureSettings::panStartUnits>("panStartUnits")
      .Field<&eg::GestureSettings::scaleStartUnits>("scaleStartUnits")
      .Field<&eg::GestureSettings::rotateStartDegrees>("rotateStartDegrees")
      .Field<&eg::GestureSettings::interfaceCapturesByDefault>("interfaceCapturesByDefault");
  // The event carries one argument, so a listener is called with just the gesture. EventOps strips
  // the const and the reference before pushing it to Lua.
  BindEvent<engine::ui::UIEvent<const eg::GesturePtr&>>(reg, "GestureEvent");
  // No constructor is bound on the base, so scripts create one of the concrete recognisers below.
  // Holding StateUpdated keeps its gesture alive.
  reg.Class<eg::Gesture>("Gesture")
      .Property<&eg::Gesture::State>("State")
      .Property<&eg::Gesture::FocusX>("FocusX")
      .Property<&eg::Gesture::FocusY>("FocusY")
      .Property<&eg::Gesture::DeltaX>("DeltaX")
      .Property<&eg::Gesture::DeltaY>("DeltaY")
      .Property<&eg::Gesture::CurrentTrackedTouchCount>("CurrentTrackedTouchCount")
      .Field<&eg::Gesture::MaximumNumberOfTouchesToTrack>("MaximumNumberOfTouchesToTrack")
      .Property<&EventOf<&eg::Gesture::StateUpdated, eg::Gesture>>("StateUpdated")
      .Method<&eg::Gesture::Reset>("Reset")
      .Method<&eg::Gesture::RequireGestureToFail>("RequireGestureToFail");
  // Constructed without arguments; a script sets limits and listeners afterwards and passes the
  // gesture to the host's AddGesture.
  reg.Class<eg::TapGesture>("TapGesture").Base<eg::Gesture>().Constructor<>();
  reg.Class<eg::LongPressGesture>("LongPressGesture").Base<eg::Gesture>().Constructor<>();
  reg.Class<eg::PanGesture>("PanGesture").Base<eg::Gesture>().Constructor<>();
  // Both scale values are read-only to scripts, as is the rotation delta below.
  reg.Class<eg::ScaleGesture>("ScaleGesture")
      .Base<eg::Gesture>()
      .Constructor<>()
      .Property<&eg::ScaleGesture::ScaleMultiplier>("ScaleMultiplier")
      .Property<&eg::ScaleGesture::ScaleChange>("ScaleChange");
  reg.Class<eg::RotateGesture>("RotateGesture")
      .Base<eg::Gesture>()
      .Constructor<>()
      .Property<&eg::RotateGesture::RotationDegreesDelta>("RotationDegreesDelta");
  // EventOf works for any member, not just events, and here it wraps settings in a handle that
  // shares ownership of the host. With no setter, scripts edit single settings but cannot replace
  // the whole record.
  reg.Class<eg::GestureHost>("GestureHost")
      .Base<engine::Behaviour>()
      .StaticProperty<&HostInstance>("Instance")
      .Static<&eg::GestureHost::Exists>("Exists")
      .Static<&eg::GestureHost::PixelsToUnits>("PixelsToUnits")
      .Static<&eg::GestureHost::UnitsToPixels>("UnitsToPixels")
      .Property<&EventOf<&eg::GestureHost::settings, eg::GestureHost>>("settings")
      .Method<&eg::GestureHost::AddGesture>("AddGesture")
      .Method<&eg::GestureHost::RemoveGesture>("RemoveGesture")
      .Method<&eg::GestureHost::HasGesture>("HasGesture")
      .Method<&eg::GestureHost::AllowSimultaneousExecution>("AllowSimultaneousExecution")
      .Method<&eg::GestureHost::DisallowSimultaneousExecution>("DisallowSimultaneousExecution")
      .Method<&CanExecuteSimultaneously>("CanExecuteSimultaneously")
      .Method<&SetCaptureGestureHandler>("SetCaptureGestureHandler");
}

}  // namespace vexa::lua
