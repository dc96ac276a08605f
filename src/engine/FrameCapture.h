// Screenshots of the current frame. The renderer that draws frames installs the capture; the
// headless engine draws nothing by itself, so without one there is no picture to take.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vexa::engine {

class Texture2D;

class FrameCapture {
 public:
  // Writes the current frame as a PNG file at `path` (beside it first, then renamed); throws
  // IOException when writing fails.
  using Capture = std::function<void(const std::string& path)>;

  // Installs (or, with an empty function, removes) the capture of the current runtime.
  static void SetCapture(Capture capture);
  static bool HasCapture();
  // Captures the frame as it is now into `path`; false, after a warning, when no renderer
  // installed a capture.
  static bool CaptureScreenshot(const std::string& path);
};

// The interface's raw-image element as the asset components see it: an element that shows one
// texture as it is.
class IRawImage {
 public:
  virtual ~IRawImage() = default;
  virtual std::shared_ptr<Texture2D> RawTexture() const = 0;
  virtual void SetRawTexture(std::shared_ptr<Texture2D> texture) = 0;
};

}  // namespace vexa::engine
