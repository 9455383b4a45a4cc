// The OpenGL video renderer: each decoded 4:2:0 picture (luma lines, then lines of Cb|Cr side
// by side, one stride) is uploaded as one luminance texture; an offscreen pass converts it to
// RGB at picture size, deinterlacing the other field of interlaced pictures against the
// previous picture; a display pass draws that texture into the 1280 x 720 view with the
// picture's aspect fitted. Interlaced pictures are drawn twice, the second field half a frame
// period after the first. A picture the same as the one on view (a still) is not drawn again,
// but for a redraw every half second. Every GL sequence runs inside
// OpenGLManagerLockNSetCurrentContext(0) and OpenGLManagerUnlock(0) (platform/gl).
//
// No GL or Qt header is included here. The GL objects live in context 0 and go with
// Terminate or the last Release.
#pragma once

#include <stdint.h>

#include <mutex>
#include <vector>

#include "tv-app/stream/base/media_object.h"

struct QvRect {
  int32_t left, top, right, bottom;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
};

enum VideoAngle : int32_t { kVideoAngle0 = 0 };
enum VideoSourceType : int32_t { kVideoSourceMain = 0 };

struct VideoRendererInitInfo {
  uint32_t reserved = 0;
};

class VideoRenderer {
 public:
  VideoRenderer() = default;
  VideoRenderer(const VideoRenderer&) = delete;
  VideoRenderer& operator=(const VideoRenderer&) = delete;

  virtual StreamResult QueryInterface(const GUID& iid, void** out) = 0;
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;
  virtual StreamResult Init(const VideoRendererInitInfo& info, void** out) = 0;
  virtual StreamResult Terminate() = 0;
  virtual StreamResult Reset() = 0;
  virtual StreamResult RepaintVideo() = 0;
  virtual StreamResult SetVideoOutputPosition(void* surface, const QvRect& r1, const QvRect& r2, const QvRect& r3,
                                              const QvRect& r4, const QvRect& r5, VideoAngle angle) = 0;
  virtual StreamResult Present(IMediaSample* sample) = 0;
  virtual StreamResult StartRendering(IMediaSample* sample) = 0;
  virtual StreamResult StopRendering() = 0;
  virtual StreamResult Notify(void* what);
  virtual StreamResult StartStreaming();
  virtual StreamResult StopStreaming();
  virtual StreamResult ChangeVideoSource(VideoSourceType source);
  virtual StreamResult GetSyncInfoVideoRendering(unsigned long* a, int64_t* b);
  virtual ~VideoRenderer() = default;

  static StreamResult DestroyInstance(VideoRenderer* renderer);

 protected:
  std::recursive_mutex mutex_;
};

class VideoRendererX : public VideoRenderer, public RefCountedObject {
 public:
  VideoRendererX() = default;
  ~VideoRendererX() override;

  StreamResult QueryInterface(const GUID& iid, void** out) override;
  int32_t AddRef() override { return addRefCount(); }
  int32_t Release() override;
  StreamResult Init(const VideoRendererInitInfo& info, void** out) override;
  StreamResult Terminate() override;
  StreamResult Reset() override;
  StreamResult RepaintVideo() override;
  StreamResult SetVideoOutputPosition(void* surface, const QvRect& r1, const QvRect& r2, const QvRect& r3,
                                      const QvRect& r4, const QvRect& r5, VideoAngle angle) override;
  StreamResult Present(IMediaSample* sample) override;
  StreamResult StartRendering(IMediaSample* sample) override;
  StreamResult StopRendering() override;
  StreamResult GetSyncInfoVideoRendering(unsigned long* a, int64_t* b) override;
  void DestroyOpenGLContext();

  // Compiles one stage (type: GL_VERTEX_SHADER or GL_FRAGMENT_SHADER) and links a program.
  // 0 on failure, after writing the first 256 bytes of the info log to standard output.
  static unsigned BuildShader(const char* source, unsigned type);
  static unsigned BuildProgram(const char* vertex, const char* fragment);

  // Called after each display pass with context 0 current and locked: the offscreen
  // framebuffer holds the converted picture (read it with quarn::gl::ReadFramebuffer).
  struct DrawInfo {
    bool second_field;
    int64_t began_us;  // monotonic: when this draw began
    int64_t monotonic_us;  // and when it was flushed
    unsigned offscreen_framebuffer;
    int width;
    int height;
    int64_t sample_time;
  };
  using DrawHook = void (*)(void* context, const DrawInfo& info);
  void SetDrawHook(DrawHook hook, void* context);

  // The display-pass scale (Modelview's diagonal) for an aspect flag, as drawn.
  void ModelviewScale(bool wide, float* x, float* y);

 private:
  struct Picture {
    const uint8_t* data;
    int width;
    int height;
    int stride;
    bool wide;
    bool interlaced;
    bool top_field;
    bool second_field;
    int64_t sample_time;
  };
  StreamResult presentByShader(const Picture& p);
  bool createDeinterlaceGlObjects();
  void reCreateDeinterlaceTextures(int side);
  void setTextureStride(int side);
  void checkOffscreenSize(int width, int height);
  void updateViewPort(int w, int h);
  void deleteGlObjects();

  int32_t last_mode_ = 0;
  unsigned vertex_array_ = 0;
  unsigned vertex_buffer_ = 0;
  // The programs of the display pass and of the progressive and interlaced offscreen passes,
  // with the uniform locations each pass sets.
  struct Program {
    unsigned id = 0;
    int valid_range = -1, curr_texture = -1, prev_texture = -1, texture_stride = -1, use_top_field = -1,
        modelview = -1;
  };
  enum Pass { kDisplayPass, kProgressivePass, kInterlacedPass, kPasses };
  Program programs_[kPasses];
  unsigned frame_textures_[2] = {0, 0};
  bool frame_textures_created_[2] = {false, false};
  int32_t texture_side_ = 512;
  bool gl_objects_created_ = false;
  bool build_failed_ = false;
  int32_t output_width_ = 0;
  int32_t output_height_ = 0;
  bool fill_ = false;
  unsigned long sync_a_ = 0;
  int64_t sync_b_ = 0;
  int64_t previous_time_ = 0;
  bool previous_time_valid_ = false;
  bool presentation_enabled_ = false;
  int32_t field_counter_ = 0;
  bool history_reset_ = true;
  unsigned offscreen_texture_ = 0;
  unsigned offscreen_framebuffer_ = 0;
  int32_t offscreen_width_ = 0;
  int32_t offscreen_height_ = 0;
  int32_t viewport_width_ = 0;
  int32_t viewport_height_ = 0;
  std::recursive_mutex rendering_mutex_;
  // The picture on view: its bytes, its geometry and when it was drawn (monotonic us), so
  // that the same picture again (a still) is not drawn again.
  struct ShownPicture {
    int width, height, stride;
    bool wide, interlaced, top_first;
    float xs, ys;
    bool operator==(const ShownPicture&) const = default;
  };
  std::vector<uint8_t> shown_;
  ShownPicture shown_key_{};
  int64_t shown_drawn_us_ = 0;
  bool shown_valid_ = false;
  DrawHook draw_hook_ = nullptr;
  void* draw_hook_context_ = nullptr;
};
