// The file-replacing driver of replace_file.h, the same on every platform: naming and creating
// temporaries, cleaning up after killed writers, finishing, placing, and placing pairs. What only
// the operating system can do is in replace_file_posix.cpp and replace_file_win.cpp.
#include "norvausr/replace_file.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "norvausr/process_id.h"
#include "norvausr/replace_os.h"
#include "norvausr/secure_wipe.h"

namespace {

constexpr std::size_t kBufferSize = 4096;
constexpr char kTag[] = ".nrv.";

char *copy_text(const std::string &s)
{
    auto *p = static_cast<char *>(std::malloc(s.size() + 1));
    if (p)
        std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// The length of path's directory part with its last separator (0 when there is none).
std::size_t dir_length(const std::string &path)
{
    for (std::size_t i = path.size(); i > 0; --i)
        if (replace_os::is_separator(path[i - 1]))
            return i;
    return 0;
}

std::string dir_of(const std::string &path)
{
    const std::size_t n = dir_length(path);
    if (n == 0)
        return ".";
    return n == 1 ? path.substr(0, 1) : path.substr(0, n - 1);
}

std::string base_of(const std::string &path) { return path.substr(dir_length(path)); }

void release(REPLACEFILE *w)
{
    std::free(w->temp_path);
    std::free(w->path);
    if (w->buffer)
        nrv_secure_wipe(w->buffer, kBufferSize);
    std::free(w->buffer);
    w->temp_path = nullptr;
    w->path = nullptr;
    w->buffer = nullptr;
    w->finished = false;
}

// Our names, all "<target>.nrv.<pid>.<serial>.<kind>" (a temporary may also be the short
// ".nrv.<pid>.<serial>.tmp" when the target's name leaves no room). The "nrv" keeps a user's own
// "name.1.2.tmp" from ever looking like one of ours. Kinds:
//   tmp  a file being written, or written and not yet placed
//   rdy  the second file of a pair, complete, to replace its target once the first is placed
//   rdn  the same for a target that must still be free
//   old  the old second file of a pair, set aside while the pair is placed (Windows)
// The three pair kinds carry the serial of the pair's first temporary: while that temporary
// exists the first file was not placed, and the pair must fall back; once it is gone the first
// file was placed, and the pair must go forward.
enum class Kind { tmp, rdy, rdn, old };

struct OurName {
    long pid = -1;          // -1: not one of our names
    unsigned long serial = 0;
    Kind kind = Kind::tmp;
    std::size_t prefix = 0; // length of the target's name before ".nrv." (0: the short form)
};

OurName parse_name(const char *name)
{
    OurName r;
    const std::size_t n = std::strlen(name);
    if (n < 4)
        return r;
    static const struct {
        const char *ext;
        Kind kind;
    } kinds[] = {{".tmp", Kind::tmp}, {".rdy", Kind::rdy}, {".rdn", Kind::rdn}, {".old", Kind::old}};
    bool known = false;
    for (const auto &k : kinds)
        if (std::strcmp(name + n - 4, k.ext) == 0) {
            r.kind = k.kind;
            known = true;
        }
    if (!known)
        return r;
    // Backwards over "<serial>." and "<pid>", then ".nrv.".
    std::size_t i = n - 4, digits = 0;
    while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9')
        --i, ++digits;
    if (digits == 0 || digits > 10 || i == 0 || name[i - 1] != '.')
        return r;
    const std::size_t serial_at = i, pid_end = --i;
    digits = 0;
    while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9')
        --i, ++digits;
    if (digits == 0 || digits > 10 || i < sizeof kTag - 1 ||
        std::strncmp(name + i - (sizeof kTag - 1), kTag, sizeof kTag - 1) != 0)
        return r;
    r.serial = std::strtoul(std::string(name + serial_at, n - 4 - serial_at).c_str(), nullptr, 10);
    r.pid = std::strtol(std::string(name + i, pid_end - i).c_str(), nullptr, 10);
    r.prefix = i - (sizeof kTag - 1);
    return r;
}

// What killed writers (processes that are gone) left in dir. Temporaries are removed (one may
// be a complete private key). Of a pair caught between its renames, the first temporary tells
// the way: still there, the pair falls back (the ready second file goes, a set-aside old file
// comes back); gone, the pair goes forward (the ready second file takes its name, the old one
// goes). So the next writer in a directory leaves no half pair and no mismatched pair behind.
void remove_stale(const std::string &dir)
{
    const std::string prefix = dir == "." ? "" : (replace_os::is_separator(dir.back()) ? dir : dir + "/");
    struct Entry {
        std::string name;
        OurName ours;
    };
    std::vector<Entry> stale;
    replace_os::each_entry(dir, [&](const char *name) {
        const OurName ours = parse_name(name);
        if (ours.pid > 0 && ours.pid != nrv_process_id())
            stale.push_back({name, ours});
    });
    std::vector<Entry> dead;
    for (Entry &e : stale)
        if (replace_os::process_gone(e.ours.pid))
            dead.push_back(std::move(e));
    auto first_unplaced = [&](const OurName &o) {
        for (const Entry &e : dead)
            if (e.ours.kind == Kind::tmp && e.ours.pid == o.pid && e.ours.serial == o.serial)
                return true;
        return false;
    };
    // Old files first: one that comes back needs its name free of a ready file's.
    for (const Kind pass : {Kind::old, Kind::rdy, Kind::rdn, Kind::tmp}) {
        for (const Entry &e : dead) {
            if (e.ours.kind != pass)
                continue;
            const std::string path = prefix + e.name;
            const std::string target = prefix + e.name.substr(0, e.ours.prefix);
            const bool back = pass != Kind::tmp && first_unplaced(e.ours);
            if (pass == Kind::tmp || e.ours.prefix == 0) {
                if (pass == Kind::tmp) // a short-form old file has lost its name: left alone
                    replace_os::remove_if_ours(path);
            } else if (pass == Kind::old) {
                if (!back || replace_os::rename_new(path, target) != PlaceResult::placed)
                    replace_os::remove_if_ours(path);
            } else if (back) {
                replace_os::remove_if_ours(path);
            } else if (pass == Kind::rdy ? !replace_os::rename_over(path, target)
                                         : replace_os::rename_new(path, target) != PlaceResult::placed) {
                replace_os::remove_if_ours(path);
            }
        }
    }
}

// Creates the temporary for plan.target and opens w->f on it. *keep_in_place: the target's
// settings cannot be kept by a new file, so it is to be written in place.
bool open_beside(REPLACEFILE *w, const replace_os::Plan &plan, ReplaceMode mode, bool *keep_in_place)
{
    // Threads that each write with their own environment share the counter, hence atomic.
    static std::atomic<unsigned> counter{0};
    const std::string &target = plan.target;
    const std::string dir = dir_of(target), base = base_of(target);
    remove_stale(dir);
    const std::size_t name_max = replace_os::name_max(dir);
    const std::string pid = std::to_string(nrv_process_id());
    bool short_name = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string suffix =
            kTag + pid + "." + std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
        // The target's name may be valid and yet too long to take our suffix: then a short name
        // in the same directory, as long as the target's own name can exist there.
        if (!short_name && replace_os::name_length(base + suffix) > name_max) {
            if (replace_os::name_length(base) > name_max)
                return false;
            short_name = true;
        }
        const std::string temp = short_name ? target.substr(0, dir_length(target)) + suffix : target + suffix;
        switch (replace_os::create_temporary(w, temp, plan, mode)) {
        case replace_os::Made::ok:
            w->temp_path = copy_text(temp);
            w->path = copy_text(target);
            if (w->temp_path && w->path)
                return true;
            std::fclose(w->f);
            w->f = nullptr;
            replace_os::remove_file(temp);
            release(w);
            return false;
        case replace_os::Made::exists:
            continue;
        case replace_os::Made::too_long:
            if (short_name)
                return false;
            short_name = true;
            continue;
        case replace_os::Made::keep_in_place:
            *keep_in_place = true;
            return false;
        case replace_os::Made::failed:
            return false;
        }
    }
    return false;
}

// The name "<target of b>.nrv.<pid>.<serial of a's temporary>.<ext>" for the second file of
// the pair (a, b); empty when b's temporary has the short form (its target's name leaves no
// room), and the pair is then placed without the ready step.
std::string pair_name(const REPLACEFILE *a, const REPLACEFILE *b, const char *ext)
{
    const OurName first = parse_name(base_of(a->temp_path).c_str()), second = parse_name(base_of(b->temp_path).c_str());
    if (first.pid <= 0 || second.pid <= 0 || second.prefix == 0)
        return {};
    return std::string(b->path) + kTag + std::to_string(first.pid) + "." + std::to_string(first.serial) + ext;
}

// Renames b's finished temporary to ready, so that it is found whatever happens to the writer.
// False (b's temporary kept) when that cannot be done.
bool make_ready(REPLACEFILE *b, const std::string &ready)
{
    if (ready.empty() || replace_os::rename_new(b->temp_path, ready) != PlaceResult::placed)
        return false;
    char *name = copy_text(ready);
    if (name == nullptr) {
        replace_os::rename_over(ready, b->temp_path);
        return false;
    }
    std::free(b->temp_path);
    b->temp_path = name;
    return true;
}

void sync_dirs(const REPLACEFILE *a, const REPLACEFILE *b)
{
    const std::string da = dir_of(a->path), db = dir_of(b->path);
    replace_os::sync_dir(da);
    if (db != da)
        replace_os::sync_dir(db);
}

void drop_temporary(REPLACEFILE *w)
{
    if (w->temp_path)
        replace_os::remove_file(w->temp_path);
    release(w);
}

} // namespace

bool replace_adopt_stream(REPLACEFILE *w, std::FILE *f)
{
    w->buffer = static_cast<char *>(std::calloc(1, kBufferSize));
    if (w->buffer == nullptr || std::setvbuf(f, w->buffer, _IOFBF, kBufferSize) != 0) {
        std::fclose(f);
        std::free(w->buffer);
        w->buffer = nullptr;
        return false;
    }
    w->f = f;
    return true;
}

REPLACEFILE::~REPLACEFILE() { replace_abort(this); }

bool replace_open_mode(REPLACEFILE *w, const char *path, ReplaceMode mode)
{
    replace_abort(w);
    if (path == nullptr || *path == '\0')
        return false;
    const replace_os::Plan plan = replace_os::plan(w, path, mode);
    switch (plan.kind) {
    case replace_os::Plan::refused:
        return false;
    case replace_os::Plan::in_place:
        return w->f != nullptr;
    case replace_os::Plan::beside:
        break;
    }
    bool keep_in_place = false;
    if (open_beside(w, plan, mode, &keep_in_place))
        return true;
    return keep_in_place && replace_os::open_in_place(w, path, mode);
}

bool replace_open_new(REPLACEFILE *w, const char *path, ReplaceMode mode)
{
    replace_abort(w);
    if (path == nullptr || *path == '\0' || !replace_os::may_create(path))
        return false;
    replace_os::Plan plan;
    plan.kind = replace_os::Plan::beside;
    plan.target = path;
    bool unused = false;
    return open_beside(w, plan, mode, &unused);
}

bool replace_finish(REPLACEFILE *w)
{
    if (w->f == nullptr)
        return w->finished;
    const bool in_place = w->temp_path == nullptr;
    bool ok = std::fflush(w->f) == 0 && !std::ferror(w->f) && (in_place || replace_os::sync_file(w->f));
    ok = std::fclose(w->f) == 0 && ok;
    w->f = nullptr;
    if (!ok) {
        drop_temporary(w);
        return false;
    }
    w->finished = true;
    return true;
}

PlaceResult replace_place(REPLACEFILE *w, bool no_replace)
{
    if (!w->finished)
        return PlaceResult::failed;
    if (w->temp_path == nullptr) {
        release(w);
        return PlaceResult::placed;
    }
    const PlaceResult result = no_replace ? replace_os::rename_new(w->temp_path, w->path)
                               : replace_os::rename_over(w->temp_path, w->path) ? PlaceResult::placed
                                                                                 : PlaceResult::failed;
    if (result != PlaceResult::placed)
        replace_os::remove_file(w->temp_path);
    else
        replace_os::sync_dir(dir_of(w->path));
    release(w);
    return result;
}

bool replace_commit(REPLACEFILE *w) { return replace_finish(w) && replace_place(w) == PlaceResult::placed; }

bool replace_place_pair(REPLACEFILE *a, REPLACEFILE *b)
{
    if (!a->finished || !b->finished) {
        replace_abort(a);
        replace_abort(b);
        return false;
    }
    if (a->temp_path == nullptr || b->temp_path == nullptr) { // in place: nothing to undo there
        const bool placed_a = replace_place(a) == PlaceResult::placed;
        const bool placed_b = replace_place(b) == PlaceResult::placed;
        return placed_a && placed_b;
    }
    // The second file first becomes ready under a name that tells the next writer, should this
    // one be killed between the renames, which way the pair must go.
    make_ready(b, pair_name(a, b, ".rdy"));
    // A held second target stops the pair here, before anything changed; the first one, held,
    // makes its rename fail and the second's old file goes back.
    std::string saved = pair_name(a, b, ".old");
    if (saved.empty()) {
        saved = b->temp_path;
        saved.replace(saved.size() - 4, 4, ".old");
    }
    bool moved = false;
    bool ok = replace_os::set_aside(b->path, saved, &moved);
    // The two renames follow each other with nothing between them. The old files are held open
    // across them, so that neither rename spends its time freeing the file it replaces.
    const int held_a = replace_os::hold(a->path), held_b = replace_os::hold(b->path);
    const bool first = ok && replace_os::rename_over(a->temp_path, a->path);
    const bool second = first && replace_os::rename_over(b->temp_path, b->path);
    replace_os::unhold(held_a);
    replace_os::unhold(held_b);
    if (second) {
        sync_dirs(a, b);
        if (moved)
            replace_os::remove_file(saved);
    } else if (moved) {
        replace_os::rename_over(saved, b->path);
    }
    ok = second;
    if (!first)
        drop_temporary(a);
    if (!second)
        drop_temporary(b);
    release(a);
    release(b);
    return ok;
}

PairPlaced replace_place_new_pair(REPLACEFILE *a, REPLACEFILE *b)
{
    PairPlaced r{PlaceResult::failed, PlaceResult::failed};
    if (!a->finished || !b->finished || a->temp_path == nullptr || b->temp_path == nullptr) {
        replace_abort(a);
        replace_abort(b);
        return r;
    }
    make_ready(b, pair_name(a, b, ".rdn"));
    r.first = replace_os::rename_new(a->temp_path, a->path);
    if (r.first == PlaceResult::placed)
        r.second = replace_os::rename_new(b->temp_path, b->path);
    if (r.first == PlaceResult::placed && r.second != PlaceResult::placed)
        replace_os::remove_file(a->path); // ours, placed a moment ago: no half pair stays
    else if (r.second == PlaceResult::placed)
        sync_dirs(a, b);
    if (r.first != PlaceResult::placed)
        drop_temporary(a);
    if (r.second != PlaceResult::placed)
        drop_temporary(b);
    release(a);
    release(b);
    return r;
}

void replace_abort(REPLACEFILE *w)
{
    if (w->f) {
        std::fclose(w->f);
        w->f = nullptr;
    }
    drop_temporary(w);
}
