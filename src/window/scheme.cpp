/*
 * Answers the web view's requests on the program's scheme from memory. register_scheme ties
 * on_page_request to a context; that handler resolves the path with serve and passes the result to
 * finish_with_bytes, which builds the response and its headers.
 */
#include "window/scheme.hpp"

#include <string>
#include <utility>

#include "window/pages.hpp"

namespace scrivela::pages {

namespace {

void finish_with_bytes(WebKitURISchemeRequest* request, Served served) {
  // The body moves to the heap since WebKit may read the stream after this function has returned.
  // The GBytes owns the string and deletes it with its last reference.
  auto* body = new std::string(std::move(served.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer held) { delete static_cast<std::string*>(held); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served.mime.c_str());
  // The type also as a header, so that the page's own requests see it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served.mime.c_str());
  if (!served.policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", served.policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response keeps the stream and the stream the bytes, so only this function's own references
  // go here.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer) {
  Served served;
  // An unknown path still gets a 200 with the index page; the error is left for a program without
  // even that.
  if (!serve(webkit_uri_scheme_request_get_path(request), served)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the program carries no page files");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  finish_with_bytes(request, std::move(served));
}

}  // namespace

void register_scheme(WebKitWebContext* context) {
  register_resources();
  // The C calls need a terminating zero, which a string_view does not promise.
  const std::string scheme(SCHEME);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_page_request, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        scheme.c_str());
}

}  // namespace scrivela::pages
