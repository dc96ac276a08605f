/*
 * Keeps one capture function in the current runtime's state and hands screenshot requests to it,
 * warning and returning false when none is set.
 */
#include "engine/FrameCapture.h"

#include "engine/Log.h"
#include "engine/Runtime.h"

namespace vexa::engine {

namespace {

struct FrameCaptureState : RuntimeState {
  FrameCapture::Capture capture;
};

}  // namespace

void FrameCapture::SetCapture(Capture capture) {
  Runtime::Current().State<FrameCaptureState>().capture = std::move(capture);
}

bool FrameCapture::HasCapture() {
  auto* s = Runtime::Current().TryState<FrameCaptureState>();
  // No state yet and an empty function both count as having no capture.
  return s && s->capture;
}

bool FrameCapture::CaptureScreenshot(const std::string& path) {
  auto* s = Runtime::Current().TryState<FrameCaptureState>();
  if (!s || !s->capture) {
    Log::Warning("No screenshot taken for " + path + ": no renderer draws frames in this runtime.");
    return false;
  }
  s->capture(path);
  return true;
}

}  // namespace vexa::engine
