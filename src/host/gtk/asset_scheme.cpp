#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "host/page/asset_serving.h"
#include "host/gtk/backend_parts.h"
#include "host/gtk/file_pages.h"
#include "host/runtime.h"

namespace velmoa::host::gtk {

namespace {

// What the application's pages may load: their own scheme only (and the Blob
// addresses the sound tracks play from), no frame, plugin, worker or form
// target at all. The bridge cannot tell which frame calls it, and the
// navigation policy cannot tell which frame navigates: keeping frames out is
// what keeps both to the page itself.
const std::string& content_security_policy() {
  static const std::string policy = [] {
    std::string own = std::string(assets::kScheme) + ":";
    return "default-src 'none'; script-src " + own + "; style-src " + own + "; font-src " + own + "; img-src " + own +
           "; media-src " + own + " blob:; connect-src " + own +
           "; frame-src 'none'; child-src 'none'; worker-src 'none'; object-src 'none'; base-uri 'none'; "
           "form-action 'none'; frame-ancestors 'none'";
  }();
  return policy;
}

// The answer to a large entry: its first bytes, then the rest decoded as the
// web view reads it. GIO runs the reads of a stream without an asynchronous
// read of its own on its worker threads, one at a time, so the decoding stays
// off the main thread and only one piece of the answer is in memory at once.
struct AssetStream {
  GInputStream parent;
  assets::Served* served;
  std::size_t head_read;
  std::span<const std::uint8_t> stored;  // the entry's compressed bytes
};
struct AssetStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(AssetStream, asset_stream, G_TYPE_INPUT_STREAM)

gssize asset_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  auto* self = reinterpret_cast<AssetStream*>(stream);
  assets::Served& sv = *self->served;
  auto* out = static_cast<std::uint8_t*>(buffer);
  if (self->head_read < sv.body.size()) {
    std::size_t n = std::min<std::size_t>(sv.body.size() - self->head_read, count);
    std::memcpy(out, sv.body.data() + self->head_read, n);
    self->head_read += n;
    if (self->head_read == sv.body.size()) {  // read: let it go
      sv.body = assets::Bytes();
      self->head_read = 0;
    }
    return static_cast<gssize>(n);
  }
  auto n = sv.rest->read({out, count});
  if (!n) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "\"%s\" is damaged in the application's pages",
                sv.key.c_str());
    return -1;
  }
  return static_cast<gssize>(*n);
}

void asset_stream_finalize(GObject* object) {
  auto* self = reinterpret_cast<AssetStream*>(object);
  delete self->served;
  // The decoder's window and the pieces were large: give the freed pages
  // back, and the entry's stored bytes read from the program's file (an
  // ambient track's are megabytes, and would stay counted in this process).
  malloc_trim(0);
  give_back_file_pages(self->stored.data(), self->stored.size());
  G_OBJECT_CLASS(asset_stream_parent_class)->finalize(object);
}

void asset_stream_class_init(AssetStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = asset_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = asset_stream_read;
}

void asset_stream_init(AssetStream* self) {
  self->served = nullptr;
  self->head_read = 0;
  self->stored = {};
}

// A stream of the whole answer, which it takes over; `stored` is the
// entry's compressed bytes.
GInputStream* answer_stream(assets::Served&& sv, std::span<const std::uint8_t> stored) {
  if (sv.rest) {
    auto* stream = static_cast<AssetStream*>(g_object_new(asset_stream_get_type(), nullptr));
    stream->served = new assets::Served(std::move(sv));
    stream->stored = stored;
    return G_INPUT_STREAM(stream);
  }
  std::size_t size = sv.body.size();
  std::uint8_t* bytes = sv.body.release();
  GBytes* gb = g_bytes_new_with_free_func(bytes, size, std::free, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gb);
  g_bytes_unref(gb);
  return stream;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto core = static_cast<std::weak_ptr<AppCore>*>(data)->lock();
  if (!core) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the application is gone");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  App app(core);
  const AssetTable* table = app.context().assets;
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
  g_object_ref(request);
  // Decoding a large entry takes a while: off the main thread, answered on it.
  app.runtime().post([app, table, path, request] {
    auto served = table ? std::make_shared<std::optional<assets::Served>>(assets::serve(*table, path))
                        : std::make_shared<std::optional<assets::Served>>();
    bool posted = app.run_on_main_thread([served, request, path, table] {
      if (!*served) {
        std::string text = "\"" + path + "\" is not in the application's pages";
        GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
        webkit_uri_scheme_request_finish_error(request, e);
        g_error_free(e);
      } else {
        assets::Served& sv = **served;
        // a streamed answer's length is known only at its end
        gint64 length = sv.rest ? -1 : static_cast<gint64>(sv.body.size());
        std::string type = sv.media_type;
        auto stored = table->find(sv.key).value_or(std::span<const std::uint8_t>());
        GInputStream* stream = answer_stream(std::move(sv), stored);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
        webkit_uri_scheme_response_set_status(response, 200, "OK");
        webkit_uri_scheme_response_set_content_type(response, type.c_str());
        // The header too, so the page's fetch() sees the type (a Blob made
        // from the answer takes it over).
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", type.c_str());
        soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy().c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
      }
      g_object_unref(request);
    });
    if (!posted) g_object_unref(request);
  });
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const std::weak_ptr<AppCore>& app) {
  webkit_web_context_register_uri_scheme(context, std::string(assets::kScheme).c_str(), on_scheme_request,
                                         new std::weak_ptr<AppCore>(app), [](gpointer p) {
                                           delete static_cast<std::weak_ptr<AppCore>*>(p);
                                         });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(assets::kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(assets::kScheme).c_str());
}

}  // namespace velmoa::host::gtk
