// The web side of the shell: one web context for every view (the quov scheme, persistent
// web-site data and cookies, the preferred language), and the page bridge: a script injected at
// document start that defines window.__QUOV__, and the script message handler that hands each
// call to the host and answers the page's promise with {ok, value} or {ok, error}.
#include "platform/gtk/module.h"

#include <string>

namespace quov::gtk {
namespace {

constexpr const char* kScheme = "quov";
constexpr const char* kHandler = "quov";

// The page side. invoke() always settles with the value or a plain error text; a channel is
// passed to a command as "__CHANNEL__:<id>" and fed by deliver(). Elements marked with
// data-quov-drag-region move the window ("deep": also everything inside them); a double click
// toggles maximize.
constexpr const char* kBridgeScript = R"JS((function () {
  if (window.__QUOV__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.quov;
  if (!handler) return;
  function asText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }
  function invoke(name, args) {
    var sent;
    try {
      var body = args === undefined ? '{}' : JSON.stringify(args);
      sent = handler.postMessage({ name: String(name), args: body === undefined ? '{}' : body });
    } catch (e) {
      return Promise.reject(asText(e));
    }
    return Promise.resolve(sent).then(function (reply) {
      if (reply && reply.ok === true) return reply.value;
      throw reply && typeof reply.error === 'string' ? reply.error : 'no answer';
    }, function (e) { throw asText(e); });
  }
  var channels = new Map();
  var nextChannel = 1;
  function Channel() {
    this.id = nextChannel++;
    this.onmessage = null;
    channels.set(this.id, this);
  }
  Channel.prototype.toJSON = function () { return '__CHANNEL__:' + this.id; };
  function deliver(id, message) {
    var channel = channels.get(id);
    if (channel && typeof channel.onmessage === 'function') channel.onmessage(message);
  }
  function dragRegion(node) {
    var el = node && node.nodeType === 1 ? node : node && node.parentElement;
    if (!el || !el.closest) return null;
    if (el.hasAttribute('data-quov-drag-region')) return el;
    return el.closest('[data-quov-drag-region="deep"]');
  }
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !dragRegion(e.target)) return;
    e.preventDefault();
    invoke(e.detail === 2 ? 'shell:toggle_maximize' : 'shell:start_dragging').catch(function () {});
  });
  Object.defineProperty(window, '__QUOV__', {
    value: Object.freeze({ invoke: invoke, Channel: Channel, deliver: deliver }),
    writable: false, configurable: false, enumerable: false
  });
})();)JS";

WebKitWebContext* the_context = nullptr;

void serve_page(WebKitURISchemeRequest* request, gpointer) {
    QuovPageFile page{};
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!host().find_page(uri, &page)) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page %s", uri);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream =
        g_memory_input_stream_new_from_data(page.data, gssize(page.size), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(page.size));
    webkit_uri_scheme_response_set_content_type(response, page.content_type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", page.security_policy);
    soup_message_headers_append(headers, "Content-Type", page.content_type);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// What a pending call needs to answer its page later, from whichever thread the host answers.
struct PendingReply {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
    bool ok = false;
    std::string text;
};

gboolean answer_page(gpointer data) {
    auto* pending = static_cast<PendingReply*>(data);
    JSCContext* ctx = pending->context;
    JSCValue* answer = jsc_value_new_object(ctx, nullptr, nullptr);
    JSCValue* ok = jsc_value_new_boolean(ctx, pending->ok);
    jsc_value_object_set_property(answer, "ok", ok);
    g_object_unref(ok);
    JSCValue* payload = nullptr;
    if (pending->ok) {
        payload = jsc_value_new_from_json(ctx, pending->text.c_str());
        if (!payload || jsc_context_get_exception(ctx)) {
            jsc_context_clear_exception(ctx);
            if (payload) g_object_unref(payload);
            payload = nullptr;
            JSCValue* not_ok = jsc_value_new_boolean(ctx, FALSE);
            jsc_value_object_set_property(answer, "ok", not_ok);
            g_object_unref(not_ok);
        }
    }
    if (payload) {
        jsc_value_object_set_property(answer, "value", payload);
    } else {
        const char* text = pending->ok ? "the answer is not JSON" : pending->text.c_str();
        payload = jsc_value_new_string(ctx, text);
        jsc_value_object_set_property(answer, "error", payload);
    }
    g_object_unref(payload);
    webkit_script_message_reply_return_value(pending->reply, answer);
    g_object_unref(answer);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(ctx);
    delete pending;
    return G_SOURCE_REMOVE;
}

void host_answered(void* data, int ok, const char* text) {
    auto* pending = static_cast<PendingReply*>(data);
    pending->ok = ok != 0;
    pending->text = text ? text : "";
    if (is_main_thread())
        answer_page(pending);
    else
        g_idle_add_full(G_PRIORITY_DEFAULT, answer_page, pending, nullptr);
}

std::string string_property(JSCValue* message, const char* name) {
    if (!jsc_value_is_object(message)) return {};
    JSCValue* value = jsc_value_object_get_property(message, name);
    std::string text;
    if (jsc_value_is_string(value)) {
        char* s = jsc_value_to_string(value);
        text = s;
        g_free(s);
    }
    g_object_unref(value);
    return text;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* window = static_cast<Window*>(data);
    std::string name = string_property(message, "name");
    std::string args = string_property(message, "args");
    // The page's own claim of where it comes from is never asked: the view's URI decides.
    const char* uri = webkit_web_view_get_uri(window->view);
    auto* pending = new PendingReply;
    pending->reply = webkit_script_message_reply_ref(reply);
    pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    host().call(window->label.c_str(), uri ? uri : "", name.c_str(), args.c_str(), host_answered,
                pending);
    return TRUE;
}

}  // namespace

WebKitWebContext* web_context() {
    return the_context;
}

void set_up_web_context() {
    WebKitWebsiteDataManager* data = nullptr;
    if (config().data_folder) {
        std::string base = std::string(config().data_folder) + "/webkit";
        data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                               "base-cache-directory", (base + "/cache").c_str(),
                                               nullptr);
        std::string cookies = base + "/cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(
            webkit_website_data_manager_get_cookie_manager(data), cookies.c_str(),
            WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    the_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    const char* languages[] = {config().language, nullptr};
    webkit_web_context_set_preferred_languages(the_context, languages);
    webkit_web_context_register_uri_scheme(the_context, kScheme, serve_page, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(the_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
}

WebKitUserContentManager* bridge_for(Window* window) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    std::string signal = std::string("script-message-with-reply-received::") + kHandler;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), window);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandler,
                                                                           nullptr);
    return manager;
}

}  // namespace quov::gtk
