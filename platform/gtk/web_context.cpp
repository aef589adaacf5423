#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/web_host.h"

namespace kelo::gtk {

WebKitWebContext* make_web_context(const std::optional<shell::WebsiteDataFolders>& folders) {
  WebKitWebsiteDataManager* manager = nullptr;
  if (folders && shell::make_private_folder(folders->data) && shell::make_private_folder(folders->cache)) {
    manager = webkit_website_data_manager_new("base-data-directory", folders->data.c_str(), "base-cache-directory",
                                              folders->cache.c_str(), nullptr);
    // Without a store of their own, cookies end with the run.
    const std::string cookies = (folders->data / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } else {
    manager = webkit_website_data_manager_new_ephemeral();
  }
  auto owned_manager = GPtr<WebKitWebsiteDataManager>::adopt(manager);  // the context keeps its own reference
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(owned_manager.get());
  // The HTTP cache of a browser: the workspace's scripts and styles are not
  // fetched again on every visit.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
  return context;
}

}  // namespace kelo::gtk
