// Owning wrappers for GLib and WebKit values: one pointer template for every
// reference-counted or freed type (GObject and its subclasses, GBytes,
// GVariant, GList, g_free'd strings, WebKit's boxed types), GError, and
// signal connections that end with their holder. No bare unref or free
// outside these.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>
#include <utility>

namespace kelo::gtk {

// How a type is released, and, for shared types, how a reference is added
// (`ref`) or a floating one taken over (`ref_sink`). GObject subclasses use
// the primary template.
template <typename T>
struct GOwnership {
  static void release(T* p) { g_object_unref(p); }
  static T* ref(T* p) { return static_cast<T*>(g_object_ref(p)); }
  static T* ref_sink(T* p) { return static_cast<T*>(g_object_ref_sink(p)); }
};

template <>
struct GOwnership<GBytes> {
  static void release(GBytes* p) { g_bytes_unref(p); }
  static GBytes* ref(GBytes* p) { return g_bytes_ref(p); }
  static GBytes* ref_sink(GBytes* p) { return g_bytes_ref(p); }
};

template <>
struct GOwnership<GVariant> {
  static void release(GVariant* p) { g_variant_unref(p); }
  static GVariant* ref(GVariant* p) { return g_variant_ref(p); }
  static GVariant* ref_sink(GVariant* p) { return g_variant_ref_sink(p); }
};

// The list cells only; the elements stay with whoever owns them.
template <>
struct GOwnership<GList> {
  static void release(GList* p) { g_list_free(p); }
};

template <>
struct GOwnership<gchar> {
  static void release(gchar* p) { g_free(p); }
};

template <>
struct GOwnership<gchar*> {
  static void release(gchar** p) { g_strfreev(p); }
};

template <>
struct GOwnership<GMainLoop> {
  static void release(GMainLoop* p) { g_main_loop_unref(p); }
  static GMainLoop* ref(GMainLoop* p) { return g_main_loop_ref(p); }
  static GMainLoop* ref_sink(GMainLoop* p) { return g_main_loop_ref(p); }
};

template <>
struct GOwnership<GIOChannel> {
  static void release(GIOChannel* p) { g_io_channel_unref(p); }
  static GIOChannel* ref(GIOChannel* p) { return g_io_channel_ref(p); }
  static GIOChannel* ref_sink(GIOChannel* p) { return g_io_channel_ref(p); }
};

template <>
struct GOwnership<WebKitUserScript> {
  static void release(WebKitUserScript* p) { webkit_user_script_unref(p); }
  static WebKitUserScript* ref(WebKitUserScript* p) { return webkit_user_script_ref(p); }
  static WebKitUserScript* ref_sink(WebKitUserScript* p) { return webkit_user_script_ref(p); }
};

template <>
struct GOwnership<WebKitUserContentFilter> {
  static void release(WebKitUserContentFilter* p) { webkit_user_content_filter_unref(p); }
  static WebKitUserContentFilter* ref(WebKitUserContentFilter* p) { return webkit_user_content_filter_ref(p); }
  static WebKitUserContentFilter* ref_sink(WebKitUserContentFilter* p) { return webkit_user_content_filter_ref(p); }
};

template <>
struct GOwnership<WebKitScriptMessageReply> {
  static void release(WebKitScriptMessageReply* p) { webkit_script_message_reply_unref(p); }
  static WebKitScriptMessageReply* ref(WebKitScriptMessageReply* p) { return webkit_script_message_reply_ref(p); }
  static WebKitScriptMessageReply* ref_sink(WebKitScriptMessageReply* p) { return webkit_script_message_reply_ref(p); }
};

template <>
struct GOwnership<SoupMessageHeaders> {
  static void release(SoupMessageHeaders* p) { soup_message_headers_unref(p); }
  static SoupMessageHeaders* ref(SoupMessageHeaders* p) { return soup_message_headers_ref(p); }
  static SoupMessageHeaders* ref_sink(SoupMessageHeaders* p) { return soup_message_headers_ref(p); }
};

template <>
struct GOwnership<GSettingsSchema> {
  static void release(GSettingsSchema* p) { g_settings_schema_unref(p); }
  static GSettingsSchema* ref(GSettingsSchema* p) { return g_settings_schema_ref(p); }
  static GSettingsSchema* ref_sink(GSettingsSchema* p) { return g_settings_schema_ref(p); }
};

template <>
struct GOwnership<GSettingsSchemaKey> {
  static void release(GSettingsSchemaKey* p) { g_settings_schema_key_unref(p); }
  static GSettingsSchemaKey* ref(GSettingsSchemaKey* p) { return g_settings_schema_key_ref(p); }
  static GSettingsSchemaKey* ref_sink(GSettingsSchemaKey* p) { return g_settings_schema_key_ref(p); }
};

template <typename T>
concept GShared = requires(T* p) {
  GOwnership<T>::ref(p);
};

template <typename T>
class GPtr {
 public:
  GPtr() = default;
  // Takes over a reference (or allocation) the caller owns: a full-transfer
  // return value.
  [[nodiscard]] static GPtr adopt(T* p) { return GPtr(p); }
  // Adds a reference to a borrowed value; takes over a floating one.
  [[nodiscard]] static GPtr retain(T* p) requires GShared<T> { return GPtr(p ? GOwnership<T>::ref_sink(p) : nullptr); }
  GPtr(const GPtr& other) requires GShared<T> : p_(other.p_ ? GOwnership<T>::ref(other.p_) : nullptr) {}
  GPtr(GPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  GPtr& operator=(GPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~GPtr() { reset(); }

  [[nodiscard]] T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Gives the value up to a callee that takes it over.
  [[nodiscard]] T* release() { return std::exchange(p_, nullptr); }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) GOwnership<T>::release(p);
  }
  // For an out-parameter of full transfer; drops the current value first.
  [[nodiscard]] T** out() {
    reset();
    return &p_;
  }

 private:
  explicit GPtr(T* p) : p_(p) {}
  T* p_ = nullptr;
};

// A g_free'd string.
using GCharsPtr = GPtr<gchar>;

// The text of a g_free'd string; empty for null.
[[nodiscard]] inline std::string to_string(const GCharsPtr& text) {
  return text ? std::string(text.get()) : std::string();
}

// A signal handler tied to the life of its holder: disconnected when the
// holder goes (or on disconnect()), unless the instance went first. A
// handler whose data is a record that can go before the instance is held
// by that record, so it never runs with the record gone.
class SignalConnection {
 public:
  SignalConnection() { g_weak_ref_init(&instance_, nullptr); }
  // As g_signal_connect_data: `destroy_data` frees `data` when the handler goes.
  SignalConnection(gpointer instance, const char* signal, GCallback handler, gpointer data,
                   GClosureNotify destroy_data = nullptr, GConnectFlags flags = G_CONNECT_DEFAULT)
      : id_(g_signal_connect_data(instance, signal, handler, data, destroy_data, flags)) {
    g_weak_ref_init(&instance_, instance);
  }
  SignalConnection(SignalConnection&& other) noexcept : SignalConnection() { take(other); }
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      take(other);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() {
    disconnect();
    g_weak_ref_clear(&instance_);
  }

  void disconnect() {
    const gulong id = std::exchange(id_, 0);
    auto instance = GPtr<GObject>::adopt(static_cast<GObject*>(g_weak_ref_get(&instance_)));
    g_weak_ref_set(&instance_, nullptr);
    if (instance && id != 0 && g_signal_handler_is_connected(instance.get(), id)) {
      g_signal_handler_disconnect(instance.get(), id);
    }
  }

 private:
  void take(SignalConnection& other) {
    id_ = std::exchange(other.id_, 0);
    auto instance = GPtr<GObject>::adopt(static_cast<GObject*>(g_weak_ref_get(&other.instance_)));
    g_weak_ref_set(&instance_, instance.get());
    g_weak_ref_set(&other.instance_, nullptr);
  }

  GWeakRef instance_;
  gulong id_ = 0;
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
