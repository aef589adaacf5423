// Owning wrappers for GLib values: GObject references, g_free'd strings and
// GError. No bare unref outside these.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <string>
#include <utility>

namespace kelo::gtk {

template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns (a full-transfer return value).
  static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
  // Adds a reference; sinks a floating one.
  static GObjectPtr retain(T* object) {
    if (object) g_object_ref_sink(object);
    return GObjectPtr(object);
  }
  GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
    if (object_) g_object_ref(object_);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GObjectPtr() {
    if (object_) g_object_unref(object_);
  }
  [[nodiscard]] T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit GObjectPtr(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// A g_free'd string.
class GString_ {
 public:
  explicit GString_(gchar* text) : text_(text) {}
  GString_(const GString_&) = delete;
  GString_& operator=(const GString_&) = delete;
  ~GString_() { g_free(text_); }
  [[nodiscard]] std::string str() const { return text_ ? std::string(text_) : std::string(); }
  [[nodiscard]] const gchar* get() const { return text_; }

 private:
  gchar* text_;
};

class GErrorPtr {
 public:
  GErrorPtr() = default;
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;
  ~GErrorPtr() {
    if (error_) g_error_free(error_);
  }
  GError** out() { return &error_; }
  [[nodiscard]] GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  [[nodiscard]] std::string message() const { return error_ ? error_->message : ""; }

 private:
  GError* error_ = nullptr;
};

}  // namespace kelo::gtk
