// The PDF viewer window: one GtkWindow per opened citation, drawing only finished pixels.
//
// poppler can take minutes and gigabytes on one page (a 30,000 x 30,000 image decodes at full size
// whatever the scale), so no poppler call runs in this process: each window has a worker thread
// that feeds a reader process of its own (quov-pdf-pages, platform/pdf_protocol.h) under an
// address-space cap, waits for each answer no longer than a time limit, and hands the main thread
// the page count, the cited page's matches and pixels of the pages in view. A reader idle for a
// while is stopped and started again for the next page. Closing the window kills its reader; the
// worker then ends by itself.
//
// Where the pages lie is platform/pdf_layout.h; the scroll position is our own adjustment, so the
// height of the whole document never has to fit a widget's size.
#include "base/child_process.h"
#include "platform/gtk/module.h"
#include "platform/pdf_layout.h"
#include "platform/pdf_protocol.h"
#include "platform/shell_files.h"

#include <fmt/format.h>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace quov::gtk {
namespace {

namespace protocol = quov::pdf_pages;
using Clock = std::chrono::steady_clock;

constexpr int kViewerWidth = 900;
constexpr int kViewerHeight = 1040;
constexpr std::size_t kViewersKept = 6;
// What one page may cost in pixels (a 4K-wide window); past it the page is drawn shrunk.
constexpr double kPagePixelBudget = 16e6;
// The rendered pages a window keeps beyond those in view.
constexpr std::size_t kCacheBytes = std::size_t{64} << 20;
constexpr std::size_t kCachePages = 48;
// How long the reader may take to open the document or answer one request.
constexpr auto kReaderTimeLimit = std::chrono::seconds(20);
// How long a window's reader waits for another request before it is stopped.
constexpr auto kReaderIdle = std::chrono::seconds(10);

constexpr const char* kNotMainThread = "not on the main thread";
constexpr const char* kCouldNotOpenThisPdf = "could not open this PDF";
constexpr const char* kCouldNotDrawThisPage = "could not draw this page";
constexpr const char* kNotOpened = "the PDF could not be opened";
constexpr const char* kNoPages = "the PDF has no pages";
constexpr const char* kReaderStopped = "the PDF reader stopped";
constexpr const char* kReaderTooSlow = "the PDF reader took longer than {} s";
constexpr const char* kReaderNotStarted = "could not start the PDF reader: ";
constexpr const char* kPageTrouble = "page {}: {}";

using protocol::Box;

struct Surface {
    cairo_surface_t* surface = nullptr;
    explicit Surface(cairo_surface_t* s = nullptr) : surface(s) {}
    Surface(Surface&& other) noexcept : surface(std::exchange(other.surface, nullptr)) {}
    Surface& operator=(Surface&& other) noexcept {
        std::swap(surface, other.surface);
        return *this;
    }
    ~Surface() {
        if (surface) cairo_surface_destroy(surface);
    }
};

// A page's pixels for a slot of `box_width` device pixels, or its failure.
struct PagePixels {
    int box_width = 0;
    double width = 0, height = 0;  // the page's size in points, once read
    Surface pixels;                // none for a page the document lacks
    bool failed = false;
    bool reported = false;  // to the host, once painted
};

struct Request {
    int page = 0;
    int box_width = 0;  // device pixels
    int box_height = 0;
    bool operator<(const Request& other) const {
        return std::tie(page, box_width) < std::tie(other.page, other.box_width);
    }
};

struct Viewer;

// What a window and its worker share; it lives until both are done with it.
struct Channel {
    std::string helper;
    std::string path;
    std::vector<std::string> phrases;
    int cited = 0;

    std::mutex lock;
    std::condition_variable wake;
    std::deque<Request> wanted;  // pages in view without pixels, most wanted first
    std::set<Request> taken;     // asked of the reader, not yet applied on the main thread
    bool closed = false;
    pid_t reader = -1;  // the running reader, killed by a closing window

    Viewer* viewer = nullptr;  // main thread only; null once the window is gone
};

enum class Stage { Opening, Open, Failed };

struct Viewer {
    GtkWidget* window = nullptr;
    GtkWidget* area = nullptr;
    GtkAdjustment* adjustment = nullptr;
    std::shared_ptr<Channel> channel;
    std::string path;
    Stage stage = Stage::Opening;
    pdf_layout::Layout layout;  // its pages once open, its width once laid out
    int laid_out_height = 0;
    int cited = 0;
    double cited_width = 0, cited_height = 0;  // points, once the reader has looked there
    std::vector<Box> highlights;
    bool looked = false;         // the reader has looked for the quote
    bool scroll_pending = true;  // until the cited place is shown or the user scrolls
    bool positioning = false;    // the position is ours, not the user's
    bool layout_queued = false;
    std::map<int, PagePixels> drawn;
    std::size_t drawn_bytes = 0;

    Viewer() = default;
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;
    ~Viewer();
};

QuovViewerHost viewer_host{};

// Oldest first; a closed window keeps its place (without its reader) until it is the oldest.
std::deque<std::unique_ptr<Viewer>>& viewers() {
    static std::deque<std::unique_ptr<Viewer>> list;
    return list;
}

void report_failure(const Viewer& v, const std::string& reason) {
    if (viewer_host.failed) viewer_host.failed(v.path.c_str(), reason.c_str());
}

// ---- the reader process, driven by the worker thread ----

struct Reader {
    pid_t pid = -1;
    int socket = -1;
    std::string buffered;
    Clock::time_point deadline;
};

std::string helper_path() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&helper_path), &info) || !info.dli_fname) return {};
    std::string module = info.dli_fname;
    const std::size_t slash = module.rfind('/');
    return (slash == std::string::npos ? std::string(".") : module.substr(0, slash)) + "/" +
           protocol::kProgram;
}

// The reader ends by SIGKILL in every case: a request in progress may otherwise run for minutes.
void stop_reader(Channel& channel, Reader& reader) {
    if (reader.pid > 0) {
        {
            std::lock_guard guard(channel.lock);
            channel.reader = -1;
        }
        kill_and_reap(reader.pid);
    }
    if (reader.socket >= 0) ::close(reader.socket);
    reader = Reader{};
}

bool start_reader(Channel& channel, Reader& reader, std::string& error) {
    Result<SocketChild> child = spawn_child_on_socket({channel.helper, channel.path});
    if (!child) {
        error = kReaderNotStarted + child.error_text();
        return false;
    }
    reader.pid = child->pid;
    reader.socket = child->socket;
    std::lock_guard guard(channel.lock);
    channel.reader = child->pid;
    if (channel.closed) ::kill(child->pid, SIGKILL);
    return true;
}

enum class Heard { Yes, Stopped, TooSlow };

// More bytes from the reader into its buffer, waiting until its deadline.
Heard hear(Reader& reader) {
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(reader.deadline - Clock::now());
        if (left.count() <= 0) return Heard::TooSlow;
        pollfd wait{reader.socket, POLLIN, 0};
        const int ready = ::poll(&wait, 1, int(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) return Heard::Stopped;
        if (ready <= 0) continue;
        char chunk[65536];
        const ssize_t n = ::recv(reader.socket, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return Heard::Stopped;
        reader.buffered.append(chunk, std::size_t(n));
        return Heard::Yes;
    }
}

Heard read_line(Reader& reader, std::string& line) {
    for (;;) {
        const std::size_t end = reader.buffered.find('\n');
        if (end != std::string::npos) {
            line = reader.buffered.substr(0, end);
            reader.buffered.erase(0, end + 1);
            return Heard::Yes;
        }
        if (reader.buffered.size() > protocol::kLongestLine) return Heard::Stopped;
        if (Heard heard = hear(reader); heard != Heard::Yes) return heard;
    }
}

Heard read_bytes(Reader& reader, unsigned char* out, std::size_t count) {
    while (reader.buffered.size() < count) {
        const std::size_t have = reader.buffered.size();
        std::memcpy(out, reader.buffered.data(), have);
        out += have;
        count -= have;
        reader.buffered.clear();
        if (Heard heard = hear(reader); heard != Heard::Yes) return heard;
    }
    std::memcpy(out, reader.buffered.data(), count);
    reader.buffered.erase(0, count);
    return Heard::Yes;
}

bool send_all(Reader& reader, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(reader.socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += std::size_t(n);
    }
    return true;
}

std::string trouble_of(Heard heard) {
    if (heard == Heard::TooSlow) return fmt::format(kReaderTooSlow, kReaderTimeLimit.count());
    return kReaderStopped;
}

// ---- what the worker hands the main thread ----

void on_main_thread(std::shared_ptr<Channel> channel, std::function<void(Viewer&)> apply) {
    struct Job {
        std::shared_ptr<Channel> channel;
        std::function<void(Viewer&)> apply;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* job = static_cast<Job*>(data);
            if (job->channel->viewer) job->apply(*job->channel->viewer);
            return G_SOURCE_REMOVE;
        },
        new Job{std::move(channel), std::move(apply)},
        [](gpointer data) { delete static_cast<Job*>(data); });
}

void opened(Viewer& v, int pages, double width, double height);
void failed(Viewer& v, const std::string& reason);
void found(Viewer& v, double width, double height, std::vector<Box> boxes,
           const std::string& trouble);
void page_arrived(Viewer& v, Request request, PagePixels pixels, const std::string& trouble);

// Starts a reader on the document; the error text when it could not be opened.
bool open_document(Channel& channel, Reader& reader, protocol::Opened& answer,
                   std::string& error) {
    if (!start_reader(channel, reader, error)) return false;
    reader.deadline = Clock::now() + kReaderTimeLimit;
    std::string line;
    if (Heard heard = read_line(reader, line); heard != Heard::Yes) {
        error = trouble_of(heard);
        return false;
    }
    answer = protocol::read_open_answer(line);
    switch (answer.opening) {
    case protocol::Opening::Opened:
        return true;
    case protocol::Opening::Refused:
        error = kNotOpened;
        break;
    case protocol::Opening::NoPages:
        error = kNoPages;
        break;
    case protocol::Opening::Garbled:
        error = kReaderStopped;
        break;
    }
    return false;
}

bool ask_find(Channel& channel, Reader& reader, double& width, double& height,
              std::vector<Box>& boxes, std::string& error) {
    if (!send_all(reader, protocol::find_request(channel.cited, channel.phrases))) {
        error = kReaderStopped;
        return false;
    }
    reader.deadline = Clock::now() + kReaderTimeLimit;
    std::string line;
    Heard heard = read_line(reader, line);
    std::optional<protocol::Found> found;
    if (heard == Heard::Yes && !(found = protocol::read_found_answer(line))) heard = Heard::Stopped;
    for (long i = 0; heard == Heard::Yes && i < found->matches; ++i) {
        heard = read_line(reader, line);
        std::optional<Box> box;
        if (heard == Heard::Yes && !(box = protocol::read_match_line(line))) heard = Heard::Stopped;
        boxes.push_back(box.value_or(Box{}));
    }
    if (found) {
        width = found->width;
        height = found->height;
    }
    if (heard != Heard::Yes) error = trouble_of(heard);
    return heard == Heard::Yes;
}

Heard read_pixels(Reader& reader, int w, int h, Surface& out) {
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    if (cairo_surface_status(surface.surface) != CAIRO_STATUS_SUCCESS) return Heard::Stopped;
    unsigned char* data = cairo_image_surface_get_data(surface.surface);
    const std::size_t stride = std::size_t(cairo_image_surface_get_stride(surface.surface));
    for (int y = 0; y < h; ++y) {
        if (Heard heard = read_bytes(reader, data + std::size_t(y) * stride, std::size_t(w) * 4);
            heard != Heard::Yes)
            return heard;
    }
    cairo_surface_mark_dirty(surface.surface);
    out = std::move(surface);
    return Heard::Yes;
}

bool ask_draw(Reader& reader, const Request& request, PagePixels& out, std::string& error) {
    const std::string asked =
        protocol::draw_request(request.page, request.box_width, request.box_height,
                               std::int64_t(kPagePixelBudget));
    if (!send_all(reader, asked)) {
        error = kReaderStopped;
        return false;
    }
    reader.deadline = Clock::now() + kReaderTimeLimit;
    std::string line;
    Heard heard = read_line(reader, line);
    std::optional<protocol::Pixels> pixels;
    if (heard == Heard::Yes && !(pixels = protocol::read_pixels_answer(line, kPagePixelBudget)))
        heard = Heard::Stopped;
    if (pixels) {
        out.width = pixels->width;
        out.height = pixels->height;
    }
    if (heard == Heard::Yes && pixels->columns > 0 && pixels->rows > 0)
        heard = read_pixels(reader, pixels->columns, pixels->rows, out.pixels);
    if (heard != Heard::Yes) error = trouble_of(heard);
    return heard == Heard::Yes;
}

// The next page the window wants. A reader left idle is stopped meanwhile: it may hold what its
// largest page took, up to its address-space cap, and the next request starts another.
std::optional<Request> next_request(Channel& channel, Reader& reader) {
    std::unique_lock guard(channel.lock);
    const auto ready = [&] { return channel.closed || !channel.wanted.empty(); };
    if (reader.pid > 0 && !channel.wake.wait_for(guard, kReaderIdle, ready)) {
        guard.unlock();
        stop_reader(channel, reader);
        guard.lock();
    }
    channel.wake.wait(guard, ready);
    if (channel.closed) return std::nullopt;
    const Request request = channel.wanted.front();
    channel.wanted.pop_front();
    channel.taken.insert(request);
    return request;
}

void look_for_quote(const std::shared_ptr<Channel>& channel, Reader& reader, int pages) {
    double width = 0, height = 0;
    std::vector<Box> boxes;
    std::string trouble;
    if (channel->cited < pages && !ask_find(*channel, reader, width, height, boxes, trouble))
        stop_reader(*channel, reader);
    on_main_thread(channel, [=](Viewer& v) { found(v, width, height, boxes, trouble); });
}

// The worker of one window: opens the document, looks for the quote on the cited page, then
// draws the pages the window asks for until it closes. A reader that failed a page is replaced
// for the next one.
void work(std::shared_ptr<Channel> channel) {
    Reader reader;
    protocol::Opened answer;
    std::string error;
    if (!open_document(*channel, reader, answer, error)) {
        stop_reader(*channel, reader);
        on_main_thread(channel, [=](Viewer& v) { failed(v, error); });
        return;
    }
    on_main_thread(channel,
                   [=](Viewer& v) { opened(v, answer.pages, answer.width, answer.height); });
    look_for_quote(channel, reader, answer.pages);
    while (const std::optional<Request> request = next_request(*channel, reader)) {
        auto pixels = std::make_shared<PagePixels>();
        std::string trouble;
        protocol::Opened again;
        if (reader.pid > 0 || open_document(*channel, reader, again, trouble))
            ask_draw(reader, *request, *pixels, trouble);
        if (!trouble.empty()) stop_reader(*channel, reader);
        on_main_thread(channel, [=, r = *request](Viewer& v) {
            page_arrived(v, r, std::move(*pixels), trouble);
        });
    }
    stop_reader(*channel, reader);
}

// ---- the window, on the main thread ----

using pdf_layout::Placed;

pdf_layout::PageRange pages_in_view(const Viewer& v) {
    return pdf_layout::pages_in_view(v.layout, gtk_adjustment_get_value(v.adjustment),
                                     gtk_adjustment_get_page_size(v.adjustment));
}

std::size_t bytes_of(const PagePixels& pixels) {
    cairo_surface_t* s = pixels.pixels.surface;
    if (!s) return 0;
    return std::size_t(cairo_image_surface_get_stride(s)) *
           std::size_t(cairo_image_surface_get_height(s));
}

// Keeps the pages in view and as many others, nearest first, as the cache holds.
void trim_cache(Viewer& v) {
    std::vector<pdf_layout::Kept> kept;
    for (const auto& [page, pixels] : v.drawn) kept.push_back({page, bytes_of(pixels)});
    for (int page : pdf_layout::pages_to_forget(std::move(kept), pages_in_view(v), kCacheBytes,
                                                kCachePages)) {
        auto forgotten = v.drawn.find(page);
        v.drawn_bytes -= bytes_of(forgotten->second);
        v.drawn.erase(forgotten);
    }
}

void set_position(Viewer& v, double value) {
    v.positioning = true;
    gtk_adjustment_set_value(v.adjustment, std::max(0.0, value));
    v.positioning = false;
}

// The cited place: the first highlight, else the cited page's top. False before the layout.
bool scroll_to_cited(Viewer& v) {
    if (pdf_layout::total_height(v.layout) == 0) return false;
    std::optional<double> passage;
    if (!v.highlights.empty()) passage = v.highlights.front().y2;
    set_position(v, pdf_layout::position_of(v.layout, v.cited, v.cited_width, v.cited_height,
                                            passage));
    return true;
}

void lay_out(Viewer& v) {
    const int width = gtk_widget_get_allocated_width(v.area);
    const int height = gtk_widget_get_allocated_height(v.area);
    const double before = pdf_layout::total_height(v.layout);
    const double at = before > 0 ? gtk_adjustment_get_value(v.adjustment) / before : 0;
    v.layout.width = width;
    v.laid_out_height = height;
    if (v.stage == Stage::Open)
        v.layout.scale = pdf_layout::slot_scale(width, v.layout.slot_width, v.layout.slot_height);
    const double total = pdf_layout::total_height(v.layout);
    v.positioning = true;
    gtk_adjustment_configure(v.adjustment, at * total, 0, total, 40, height * 0.9, height);
    v.positioning = false;
    if (v.scroll_pending && scroll_to_cited(v) && v.looked) v.scroll_pending = false;
    gtk_widget_queue_draw(v.area);
}

// A size asked for during an allocation waits for the next resize, which may never come: the
// layout follows once the allocation is over.
gboolean lay_out_later(gpointer data) {
    auto* v = static_cast<Viewer*>(data);
    v->layout_queued = false;
    if (v->area) lay_out(*v);
    return G_SOURCE_REMOVE;
}

void on_area_allocated(GtkWidget*, GdkRectangle* allocation, gpointer data) {
    auto* v = static_cast<Viewer*>(data);
    if (v->layout_queued ||
        (allocation->width == v->layout.width && allocation->height == v->laid_out_height))
        return;
    v->layout_queued = true;
    g_idle_add(lay_out_later, v);
}

void opened(Viewer& v, int pages, double width, double height) {
    v.stage = Stage::Open;
    const int laid_out_width = v.layout.width;
    v.layout = pdf_layout::document_layout(pages, width, height);
    v.layout.width = laid_out_width;
    // A page past the end leaves the view at the start; nothing is searched there.
    v.cited = std::min(v.cited, pages);
    if (v.area) lay_out(v);
}

void failed(Viewer& v, const std::string& reason) {
    v.stage = Stage::Failed;
    report_failure(v, reason);
    if (v.area) lay_out(v);
}

void found(Viewer& v, double width, double height, std::vector<Box> boxes,
           const std::string& trouble) {
    if (!trouble.empty()) report_failure(v, fmt::format(kPageTrouble, v.cited + 1, trouble));
    v.cited_width = width;
    v.cited_height = height;
    // Matches in reading order, so the one scrolled to is the top one.
    std::stable_sort(boxes.begin(), boxes.end(),
                     [](const Box& a, const Box& b) { return a.y2 > b.y2; });
    v.highlights = std::move(boxes);
    v.looked = true;
    if (v.scroll_pending && scroll_to_cited(v)) v.scroll_pending = false;
    if (v.area) gtk_widget_queue_draw(v.area);
}

void page_arrived(Viewer& v, Request request, PagePixels pixels, const std::string& trouble) {
    {
        std::lock_guard guard(v.channel->lock);
        v.channel->taken.erase(request);
    }
    if (!trouble.empty()) {
        pixels.failed = true;
        report_failure(v, fmt::format(kPageTrouble, request.page + 1, trouble));
    }
    pixels.box_width = request.box_width;
    if (auto old = v.drawn.find(request.page); old != v.drawn.end()) {
        v.drawn_bytes -= bytes_of(old->second);
        v.drawn.erase(old);
    }
    v.drawn_bytes += bytes_of(pixels);
    v.drawn.emplace(request.page, std::move(pixels));
    trim_cache(v);
    if (v.area) gtk_widget_queue_draw(v.area);
}

// Hands the worker the pages in view that lack pixels at this width, in place of any it has
// not started on: pages scrolled past are no longer wanted.
void ask_for(Viewer& v, const std::vector<Request>& missing) {
    Channel& channel = *v.channel;
    std::lock_guard guard(channel.lock);
    channel.wanted.clear();
    for (const Request& request : missing)
        if (!channel.taken.count(request)) channel.wanted.push_back(request);
    if (!channel.wanted.empty()) channel.wake.notify_one();
}

void draw_note(GtkWidget* widget, cairo_t* cr, const char* text, double x, double y, double width,
               double height) {
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, text);
    int text_width = 0, text_height = 0;
    pango_layout_get_pixel_size(layout, &text_width, &text_height);
    cairo_set_source_rgb(cr, 0.33, 0.35, 0.38);
    cairo_move_to(cr, x + (width - text_width) / 2, y + std::min(height / 2, 160.0));
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

void paint_highlights(const Viewer& v, cairo_t* cr, const Placed& page) {
    cairo_save(cr);
    cairo_translate(cr, page.x, page.y);
    cairo_scale(cr, page.scale, page.scale);
    cairo_set_source_rgba(cr, 1.0, 0.85, 0.0, 0.4);
    for (const Box& r : v.highlights)
        cairo_rectangle(cr, r.x1, v.cited_height - r.y2, r.x2 - r.x1, r.y2 - r.y1);
    cairo_fill(cr);
    cairo_restore(cr);
}

void paint_pixels(const Viewer& v, cairo_t* cr, const PagePixels& pixels, const Placed& page) {
    cairo_surface_t* surface = pixels.pixels.surface;
    cairo_save(cr);
    cairo_rectangle(cr, page.x, page.y, page.width, page.height);
    cairo_clip(cr);
    cairo_translate(cr, page.x, page.y);
    cairo_scale(cr, page.width / cairo_image_surface_get_width(surface),
                page.height / cairo_image_surface_get_height(surface));
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
    (void)v;
}

gboolean on_area_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto* v = static_cast<Viewer*>(data);
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    cairo_set_source_rgb(cr, 0.86, 0.87, 0.89);
    cairo_paint(cr);
    if (v->stage == Stage::Failed) {
        draw_note(widget, cr, kCouldNotOpenThisPdf, 0, 0, width, height);
        return TRUE;
    }
    const auto [first, last] = pages_in_view(*v);
    const double value = gtk_adjustment_get_value(v->adjustment);
    const int device = gtk_widget_get_scale_factor(widget);
    const pdf_layout::Layout& layout = v->layout;
    const Placed slot = pdf_layout::place(layout, layout.slot_width, layout.slot_height, 0);
    const Request wanted{0, int(std::ceil(slot.width * device)),
                         int(std::ceil(slot.height * device))};
    std::vector<Request> missing;
    for (int index = first; index <= last; ++index) {
        auto it = v->drawn.find(index);
        PagePixels* pixels = it == v->drawn.end() ? nullptr : &it->second;
        double page_width = layout.slot_width, page_height = layout.slot_height;
        if (pixels && pixels->width > 0 && pixels->height > 0) {
            page_width = pixels->width;
            page_height = pixels->height;
        } else if (index == v->cited && v->cited_width > 0 && v->cited_height > 0) {
            page_width = v->cited_width;
            page_height = v->cited_height;
        }
        const Placed page =
            pdf_layout::place(layout, page_width, page_height, pdf_layout::page_top(layout, index) - value);
        cairo_rectangle(cr, page.x, page.y, page.width, page.height);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_fill(cr);
        if (pixels && pixels->pixels.surface) {
            paint_pixels(*v, cr, *pixels, page);
            if (!pixels->reported && viewer_host.page_drawn)
                viewer_host.page_drawn(v->path.c_str(), std::uint32_t(index + 1));
            pixels->reported = true;
        } else if (pixels && pixels->failed) {
            draw_note(widget, cr, kCouldNotDrawThisPage, page.x, std::max(page.y, 0.0), page.width,
                      std::min(page.height, double(height)));
        }
        if (index == v->cited && v->cited_height > 0) paint_highlights(*v, cr, page);
        if (!pixels || pixels->box_width != wanted.box_width)
            missing.push_back({index, wanted.box_width, wanted.box_height});
    }
    ask_for(*v, missing);
    return TRUE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    auto* v = static_cast<Viewer*>(data);
    const double step =
        std::pow(std::max(gtk_adjustment_get_page_size(v->adjustment), 1.0), 2.0 / 3.0);
    double by = 0;
    if (event->direction == GDK_SCROLL_UP) {
        by = -step;
    } else if (event->direction == GDK_SCROLL_DOWN) {
        by = step;
    } else if (event->direction == GDK_SCROLL_SMOOTH) {
        by = event->delta_y * step;
    } else {
        return FALSE;
    }
    gtk_adjustment_set_value(v->adjustment, gtk_adjustment_get_value(v->adjustment) + by);
    return TRUE;
}

void on_position_changed(GtkAdjustment*, gpointer data) {
    auto* v = static_cast<Viewer*>(data);
    if (!v->positioning) v->scroll_pending = false;
    if (v->area) gtk_widget_queue_draw(v->area);
}

// The worker is not waited for: it ends once its reader is killed or its request answered.
void close_channel(Viewer& v) {
    if (!v.channel) return;
    Channel& channel = *v.channel;
    channel.viewer = nullptr;
    std::lock_guard guard(channel.lock);
    channel.closed = true;
    channel.wanted.clear();
    if (channel.reader > 0) ::kill(channel.reader, SIGKILL);
    channel.wake.notify_all();
}

void on_viewer_destroyed(GtkWidget*, gpointer data) {
    auto* v = static_cast<Viewer*>(data);
    g_idle_remove_by_data(v);
    if (v->adjustment) g_signal_handlers_disconnect_by_data(v->adjustment, v);
    close_channel(*v);
    v->drawn.clear();
    v->drawn_bytes = 0;
    v->window = v->area = nullptr;
    v->adjustment = nullptr;
}

std::string window_title(const char* path) {
    gchar* base = g_path_get_basename(path);
    gchar* shown = g_filename_display_name(base);
    std::string title = shown ? shown : "";
    g_free(shown);
    g_free(base);
    return title == "." || title == "/" ? "" : title;
}

void keep_viewer(std::unique_ptr<Viewer> viewer) {
    viewers().push_back(std::move(viewer));
    while (viewers().size() > kViewersKept) {
        std::unique_ptr<Viewer> oldest = std::move(viewers().front());
        viewers().pop_front();
        if (oldest->window) gtk_widget_destroy(oldest->window);
    }
}

void build_window(Viewer& v) {
    v.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(v.window), window_title(v.path.c_str()).c_str());
    gtk_window_set_default_size(GTK_WINDOW(v.window), kViewerWidth, kViewerHeight);
    gtk_window_set_position(GTK_WINDOW(v.window), GTK_WIN_POS_CENTER);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    v.area = gtk_drawing_area_new();
    gtk_widget_set_hexpand(v.area, TRUE);
    gtk_widget_set_vexpand(v.area, TRUE);
    gtk_widget_add_events(v.area, GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
    v.adjustment = gtk_adjustment_new(0, 0, 0, 40, 0, 0);
    GtkWidget* scrollbar = gtk_scrollbar_new(GTK_ORIENTATION_VERTICAL, v.adjustment);
    gtk_box_pack_start(GTK_BOX(row), v.area, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(row), scrollbar, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(v.window), row);
    Viewer* raw = &v;
    g_signal_connect(v.area, "draw", G_CALLBACK(on_area_draw), raw);
    g_signal_connect(v.area, "size-allocate", G_CALLBACK(on_area_allocated), raw);
    g_signal_connect(v.area, "scroll-event", G_CALLBACK(on_scroll), raw);
    g_signal_connect(v.adjustment, "value-changed", G_CALLBACK(on_position_changed), raw);
    g_signal_connect(v.window, "destroy", G_CALLBACK(on_viewer_destroyed), raw);
    gtk_widget_show_all(v.window);
    gtk_window_present(GTK_WINDOW(v.window));
}

bool start_worker(const std::shared_ptr<Channel>& channel, std::string& error) {
    try {
        std::thread(work, channel).detach();
        return true;
    } catch (const std::exception& e) {
        error = kReaderNotStarted + std::string(e.what());
        return false;
    }
}

Viewer::~Viewer() {
    close_channel(*this);
}

}  // namespace

int show_pdf(const char* path, const char* const* phrases, int phrase_count, uint32_t page,
             QuovShellError* error) {
    if (!is_main_thread()) return fail_with(error, kNotMainThread);
    static const std::string helper = helper_path();
    auto v = std::make_unique<Viewer>();
    v->path = path;
    v->cited = page == 0 ? 0 : int(std::min<uint32_t>(page - 1, INT32_MAX));
    auto channel = std::make_shared<Channel>();
    channel->helper = helper;
    channel->path = path;
    channel->phrases.assign(phrases, phrases + std::max(phrase_count, 0));
    channel->cited = v->cited;
    channel->viewer = v.get();
    v->channel = channel;
    build_window(*v);
    if (std::string trouble; !start_worker(channel, trouble)) failed(*v, trouble);
    keep_viewer(std::move(v));
    return 0;
}

void set_viewer_host(const QuovViewerHost* host) {
    viewer_host = host ? *host : QuovViewerHost{};
}

}  // namespace quov::gtk
