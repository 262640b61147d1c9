// The web side of the shell: one web context for every view (the quov scheme, persistent
// web-site data and cookies, the preferred language), and the page bridge.
//
// The bridge is two injected scripts. The message handler lives in a world of its own, where no
// page script runs: only our relay script there can post to it, and only in a top frame, so a
// message always comes from the top document of the view whose content manager received it, and
// the relay names that document's address itself. The page's world gets window.__QUOV__, which
// hands calls to the relay through DOM events and answers each promise with the value or a plain
// error text. Every view has a content manager of its own (pop-ups included), so the handler
// knows the sending view.
#include "platform/gtk/module.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace quov::gtk {
namespace {

constexpr const char* kScheme = "quov";
constexpr const char* kLocalPrefix = "quov://localhost/";
constexpr const char* kHandler = "quov";
constexpr const char* kBridgeWorld = "quov-bridge";
// Channel ids are handed out by the program in blocks, so that no two documents of the process
// ever share one: a message of a task that an earlier page started cannot reach a new page's
// channel. JavaScript numbers hold integers exactly up to 2^53, which leaves room for 2^33 blocks.
constexpr const char* kChannelIdsCall = "shell:channel_ids";
constexpr std::uint64_t kChannelBlock = std::uint64_t(1) << 20;
// How often the engine checks a page process's memory (its default is 30 s); see
// set_up_web_context.
constexpr double kMemoryCheckSeconds = 150;
// The content manager's data that names the page load its view shows.
constexpr const char* kPageLoadKey = "quov-page-load";

// The page's world. A channel is passed to a command as "__CHANNEL__:<id>" and fed by deliver().
// Elements marked with data-quov-drag-region move the window ("deep": also everything inside
// them); a double click toggles maximize.
constexpr const char* kBridgeScript = R"JS((function () {
  if (window.__QUOV__) return;
  var post = EventTarget.prototype.dispatchEvent.bind(document);
  var Custom = CustomEvent;
  var stringify = JSON.stringify, parse = JSON.parse;
  function asText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }
  var pending = new Map();
  var nextCall = 1;
  // A reply is its call's id and outcome as JSON, a line break, then the value's JSON text.
  document.addEventListener('quov-bridge-reply', function (event) {
    var detail = String(event.detail);
    var end = detail.indexOf('\n');
    var answer;
    try { answer = parse(end < 0 ? detail : detail.slice(0, end)); } catch (e) { return; }
    var call = pending.get(answer && answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if (answer.ok !== true) {
      call.reject(typeof answer.error === 'string' ? answer.error : 'no answer');
      return;
    }
    var value;
    try { value = parse(detail.slice(end + 1)); } catch (e) {
      call.reject('the answer is not JSON');
      return;
    }
    call.resolve(value);
  });
  function send(name, body) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      pending.set(id, { resolve: resolve, reject: reject });
      post(new Custom('quov-bridge-call',
                      { detail: stringify({ id: id, name: String(name), args: body }) }));
    });
  }
  var ids = { next: 0, end: 0 };
  var idsReady = null;
  function channelIds() {
    if (ids.end - ids.next >= 1024) return Promise.resolve();
    if (!idsReady) {
      idsReady = send('shell:channel_ids', '{}').then(function (block) {
        ids.next = block.first; ids.end = block.end; idsReady = null;
      }, function (e) { idsReady = null; throw e; });
    }
    return idsReady;
  }
  var channels = new Map();
  function Channel() {
    this.id = null;
    this.onmessage = null;
  }
  Channel.prototype.toJSON = function () {
    if (this.id === null) {
      if (ids.next >= ids.end) throw new Error('no channel id left');
      this.id = ids.next++;
      channels.set(this.id, this);
    }
    return '__CHANNEL__:' + this.id;
  };
  function deliver(id, message) {
    var channel = channels.get(id);
    if (channel && typeof channel.onmessage === 'function') channel.onmessage(message);
  }
  function invoke(name, args) {
    return channelIds().then(function () {
      var body = args === undefined ? '{}' : stringify(args);
      return send(name, body === undefined ? '{}' : body);
    }).catch(function (e) { throw asText(e); });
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

// The bridge's own world: passes each call to the handler with the address of the document it
// runs in, and the answer back.
constexpr std::string_view kRelayScript = R"JS((function () {
  var handler = window.webkit && window.webkit.messageHandlers &&
                window.webkit.messageHandlers.quov;
  if (!handler) return;
  // The value comes as the program's JSON text and goes on as it is: an answer of megabytes is
  // parsed once, in the page's world, instead of here, again as an event's detail, and there.
  function answer(id, reply) {
    var ok = !!reply && reply.ok === true && typeof reply.json === 'string';
    var error = reply && typeof reply.error === 'string' ? reply.error : 'no answer';
    var head = JSON.stringify(ok ? { id: id, ok: true } : { id: id, ok: false, error: error });
    document.dispatchEvent(new CustomEvent('quov-bridge-reply',
                                           { detail: ok ? head + '\n' + reply.json : head }));
  }
  // The program's answer is a mark, then the value's JSON text or the error text.
  var answeredOk = __ANSWER_OK__, answeredError = __ANSWER_ERROR__;
  function settle(id, e) {
    var text = typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e);
    if (text.lastIndexOf(answeredOk, 0) === 0)
      return answer(id, { ok: true, json: text.slice(answeredOk.length) });
    if (text.lastIndexOf(answeredError, 0) === 0)
      return answer(id, { ok: false, error: text.slice(answeredError.length) });
    answer(id, { ok: false, error: text });
  }
  // Longer arguments go on cut to one character past the limit, which the program refuses
  // unread, rather than whole to the program's main thread.
  var largest = __LARGEST_ARGS__;
  document.addEventListener('quov-bridge-call', function (event) {
    var call;
    try { call = JSON.parse(event.detail); } catch (e) { return; }
    if (!call || typeof call.id !== 'number') return;
    var args = String(call.args);
    if (largest > 0 && args.length > largest) args = args.slice(0, largest + 1);
    var sent;
    try {
      sent = handler.postMessage({ name: String(call.name), args: args, page: document.URL });
    } catch (e) {
      answer(call.id, { ok: false, error: String(e && e.message || e) });
      return;
    }
    // The program answers through the rejection (see PendingReply); a value is none of ours.
    Promise.resolve(sent).then(function () { answer(call.id, { ok: false, error: 'no answer' }); },
                               function (e) { settle(call.id, e); });
  });
})();)JS";

// What an answer's text starts with: the rest is the value's JSON text, or the error text.
constexpr std::string_view kAnswerOk = "quov:ok:";
constexpr std::string_view kAnswerError = "quov:error:";

constexpr std::string_view kLargestArgsMark = "__LARGEST_ARGS__";
constexpr std::string_view kAnswerOkMark = "__ANSWER_OK__";
constexpr std::string_view kAnswerErrorMark = "__ANSWER_ERROR__";
static_assert(kRelayScript.find(kLargestArgsMark) != std::string_view::npos &&
                  kRelayScript.find(kAnswerOkMark) != std::string_view::npos &&
                  kRelayScript.find(kAnswerErrorMark) != std::string_view::npos,
              "the relay script has lost a mark its values go in");

void put_in(std::string& script, std::string_view mark, const std::string& value) {
    script.replace(script.find(mark), mark.size(), value);
}

std::string relay_script() {
    std::string script(kRelayScript);
    put_in(script, kLargestArgsMark, std::to_string(config().largest_call_args));
    put_in(script, kAnswerOkMark, "'" + std::string(kAnswerOk) + "'");
    put_in(script, kAnswerErrorMark, "'" + std::string(kAnswerError) + "'");
    return script;
}

std::atomic<std::uint64_t> next_channel_block{1};

WebKitWebContext* the_context = nullptr;

void refuse_request(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* why,
                    const char* uri) {
    GError* error = g_error_new(G_IO_ERROR, code, "%s %s", why, uri);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Our files are served to our own pages only. A view that shows another site's page is asking
// for a frame or a resource of that page; the engine does not apply the pages' frame-ancestors
// rule to this scheme, so the refusal is made here. (A view navigating to one of our pages already
// names it as its address when the page is asked for.)
bool asked_by_our_page(WebKitURISchemeRequest* request) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    return is_our_page(view ? webkit_web_view_get_uri(view) : nullptr);
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
    QuovPageFile page{};
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!asked_by_our_page(request))
        return refuse_request(request, G_IO_ERROR_PERMISSION_DENIED, "not for other pages:", uri);
    if (!host().find_page(uri, &page))
        return refuse_request(request, G_IO_ERROR_NOT_FOUND, "no page", uri);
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
//
// Every answer goes back as the reply's error message, a plain string, never as a script value of
// ours. The engine makes each message's value in one shared script context of the program's
// process; it drops that context after 10 s without a message and makes a new one (a virtual
// machine of its own) for the next, and it reads a reply's value under whichever is current. A value
// made in the message's context and answered later (a held poll, a slow service) could belong to a
// context, and a machine, that is gone or not current: that crashed the program in the engine's
// string table after a few quiet reloads; a context of our own crashed it after some thousands of
// answers. A string reply touches no script context here: the page's own world makes it a
// rejection whose message is our text, and the relay (kRelayScript) reads it from there.
struct PendingReply {
    WebKitScriptMessageReply* reply = nullptr;
    bool ok = false;
    std::string text;
};

PendingReply* pending_reply(WebKitScriptMessageReply* reply) {
    auto* pending = new PendingReply;
    pending->reply = webkit_script_message_reply_ref(reply);
    return pending;
}

gboolean answer_page(gpointer data) {
    auto* pending = static_cast<PendingReply*>(data);
    std::string answer(pending->ok ? kAnswerOk : kAnswerError);
    // The engine takes the text as UTF-8 and would drop one that is not, answering nothing.
    if (g_utf8_validate_len(pending->text.data(), pending->text.size(), nullptr)) {
        answer += pending->text;
    } else {
        char* valid = g_utf8_make_valid(pending->text.data(), gssize(pending->text.size()));
        answer += valid;
        g_free(valid);
    }
    webkit_script_message_reply_return_error_message(pending->reply, answer.c_str());
    webkit_script_message_reply_unref(pending->reply);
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

// A reply answered here, in the module, without the host.
void answer_now(WebKitScriptMessageReply* reply, bool ok, std::string text) {
    auto* pending = pending_reply(reply);
    pending->ok = ok;
    pending->text = std::move(text);
    answer_page(pending);
}

std::uint64_t page_load_of(WebKitUserContentManager* manager) {
    return std::uint64_t(
        reinterpret_cast<std::uintptr_t>(g_object_get_data(G_OBJECT(manager), kPageLoadKey)));
}

gboolean on_message(WebKitUserContentManager* manager, JSCValue* message,
                    WebKitScriptMessageReply* reply, gpointer data) {
    const auto* label = static_cast<const std::string*>(data);
    std::string name = string_property(message, "name");
    std::string args = string_property(message, "args");
    // The relay in the bridge's world names the document it runs in; no page script can post
    // here, so this is the sending document's own address.
    std::string page = string_property(message, "page");
    if (name == kChannelIdsCall) {
        std::uint64_t first = next_channel_block.fetch_add(1) * kChannelBlock;
        answer_now(reply, true,
                   "{\"first\":" + std::to_string(first) +
                       ",\"end\":" + std::to_string(first + kChannelBlock) + "}");
        return TRUE;
    }
    auto* pending = pending_reply(reply);
    host().call(label->c_str(), page.c_str(), page_load_of(manager), name.c_str(), args.c_str(),
                host_answered, pending);
    return TRUE;
}

// Page loads are counted for the whole process, so that no two loads of any windows share one.
std::uint64_t next_page_load = 1;  // main thread only

void begin_page_load(WebKitWebView* view, const std::string* label) {
    std::uint64_t load = next_page_load++;
    g_object_set_data(G_OBJECT(webkit_web_view_get_user_content_manager(view)), kPageLoadKey,
                      reinterpret_cast<gpointer>(std::uintptr_t(load)));
    if (host().page_changed) host().page_changed(label->c_str(), load);
}

// A document that commits is a new page load: the calls of the one before it are nobody's.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    begin_page_load(view, static_cast<const std::string*>(data));
}

}  // namespace

WebKitWebContext* web_context() {
    return the_context;
}

bool is_our_page(const char* uri) {
    return uri && g_str_has_prefix(uri, kLocalPrefix);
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
    // The engine measures each page process's memory by reading its whole memory map, every
    // 30 s by default. Ours holds every screen, the look-up and the panel, which makes that read
    // five times a bare page's and the largest cost of an idle program: read it less often.
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryCheckSeconds);
    the_context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                        "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    g_object_unref(data);

    const char* languages[] = {config().language, nullptr};
    webkit_web_context_set_preferred_languages(the_context, languages);
    webkit_web_context_register_uri_scheme(the_context, kScheme, serve_page, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(the_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
}

WebKitUserContentManager* bridge_for(const std::string* label) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    WebKitUserScript* page_side =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, page_side);
    webkit_user_script_unref(page_side);
    WebKitUserScript* relay = webkit_user_script_new_for_world(
        relay_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, relay);
    webkit_user_script_unref(relay);
    std::string signal = std::string("script-message-with-reply-received::") + kHandler;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message),
                     const_cast<std::string*>(label));
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandler,
                                                                           kBridgeWorld);
    return manager;
}

void follow_page_loads(WebKitWebView* view, const std::string* label) {
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed),
                     const_cast<std::string*>(label));
}

// The load a view showed when its page process ended: nothing of it is left to call or answer.
void end_page_load(WebKitWebView* view, const std::string* label) {
    begin_page_load(view, label);
}

void forget_bridge(WebKitWebView* view, const std::string* label) {
    g_signal_handlers_disconnect_by_data(view, const_cast<std::string*>(label));
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    if (manager) g_signal_handlers_disconnect_by_data(manager, const_cast<std::string*>(label));
    if (host().page_changed) host().page_changed(label->c_str(), 0);
}

}  // namespace quov::gtk
