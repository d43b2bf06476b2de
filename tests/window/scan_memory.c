// Counts the copies of secret texts in the memory of running processes, as anyone allowed to
// read /proc/<pid>/mem would find them.
//   tnv-scan-memory [-v] PID... -- NAME=TEXT...
// For each process and each text, prints "PID COMM NAME utf8 N latin1 L utf16 M" when it finds
// a copy, in UTF-8 (the native side's form), in Latin-1 when all its characters fit and that
// differs, and in UTF-16LE: the web engine keeps its strings in one of the last two. Exits 1 when it found any, 2 when a process could not be read.
// With -v, each copy is also described on standard error: its address, the mapping it lies in
// and the bytes around it, which tell which road made it.
// Large mappings that are mostly reserved address space (the sanitizer's shadow, the engine's
// cages) are read only where /proc/<pid>/pagemap says pages are present.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { CHUNK = 1 << 20, BIG = 64 << 20, PAGE = 4096 };

typedef struct {
    const char* name;
    unsigned char* bytes[3];
    size_t len[3];
    unsigned long found[3];
} Needle;

static Needle needles[32];
static int n_needles;
static size_t longest;
static int verbose;
// Where the bytes being searched come from, for -v.
static const char* current_pid;
static const char* current_mapping;
static uint64_t current_base;
static const char* const form_names[3] = {"latin1", "utf16", "utf8"};

// The bytes around a copy, printable ASCII as it is and the rest as \xNN.
static void describe(const Needle* nd, int f, const unsigned char* buf, size_t n, size_t at) {
    enum { AROUND = 80 };
    size_t lo = at > AROUND ? at - AROUND : 0, hi = at + nd->len[f] + AROUND;
    if (hi > n) hi = n;
    fprintf(stderr, "%s %s %s at 0x%llx in %s  ", current_pid, nd->name, form_names[f],
            (unsigned long long)(current_base + at), current_mapping);
    for (size_t i = lo; i < hi; ++i) {
        if (i == at) fputs("[[", stderr);
        if (buf[i] >= 0x20 && buf[i] < 0x7F && buf[i] != '\\')
            fputc(buf[i], stderr);
        else
            fprintf(stderr, "\\x%02x", buf[i]);
        if (i + 1 == at + nd->len[f]) fputs("]]", stderr);
    }
    fputc('\n', stderr);
}

// The text as it is, in Latin-1 (none when a character does not fit or nothing differs) and in
// UTF-16LE.
static void forms(const char* text, Needle* n) {
    const unsigned char* s = (const unsigned char*)text;
    size_t len = strlen(text);
    n->bytes[0] = malloc(len + 1);
    n->bytes[1] = malloc(2 * len + 2);
    n->bytes[2] = malloc(len + 1);
    memcpy(n->bytes[2], text, len);
    size_t a = 0, b = 0;
    int latin1 = 1;
    for (size_t i = 0; i < len;) {
        uint32_t c = s[i];
        int k = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (k > 1) c &= 0x3F >> (k - 1);
        for (int j = 1; j < k && i + j < len; ++j) c = (c << 6) | (s[i + j] & 0x3F);
        i += k;
        if (c > 0xFF) latin1 = 0;
        n->bytes[0][a++] = (unsigned char)c;
        if (c >= 0x10000) {
            uint32_t v = c - 0x10000, hi = 0xD800 + (v >> 10), lo = 0xDC00 + (v & 0x3FF);
            n->bytes[1][b++] = hi & 0xFF;
            n->bytes[1][b++] = hi >> 8;
            c = lo;
        }
        n->bytes[1][b++] = c & 0xFF;
        n->bytes[1][b++] = (c >> 8) & 0xFF;
    }
    // Slot 0 is Latin-1, 1 UTF-16LE, 2 UTF-8.
    n->len[0] = latin1 && a != len ? a : 0;
    n->len[1] = b;
    n->len[2] = len;
    if (b > longest) longest = b;
}

static void count(const unsigned char* buf, size_t n, size_t starts) {
    for (int k = 0; k < n_needles; ++k)
        for (int f = 0; f < 3; ++f) {
            const Needle* nd = &needles[k];
            if (nd->len[f] == 0) continue;
            for (size_t i = 0; i < starts;) {
                const unsigned char* p = memmem(buf + i, n - i, nd->bytes[f], nd->len[f]);
                if (p == NULL || (size_t)(p - buf) >= starts) break;
                needles[k].found[f]++;
                i = (size_t)(p - buf) + 1;
                if (verbose) describe(nd, f, buf, n, i - 1);
            }
        }
}

// Reads [lo, hi) in chunks that overlap by the longest needle, so that none is cut in two.
static void scan_range(int mem, unsigned char* buf, uint64_t lo, uint64_t hi) {
    for (uint64_t at = lo; at < hi;) {
        size_t want = hi - at < CHUNK ? (size_t)(hi - at) : CHUNK;
        ssize_t got = pread(mem, buf, want, (off_t)at);
        if (got <= 0) {
            at += PAGE;
            continue;
        }
        size_t n = (size_t)got;
        int last = at + n >= hi || n <= longest;
        size_t starts = last ? n : n - (longest - 1);
        current_base = at;
        count(buf, n, starts);
        at += starts;
    }
}

// The runs of present pages of a big mapping.
static void scan_present(int mem, int pagemap, unsigned char* buf, uint64_t lo, uint64_t hi) {
    static uint64_t entries[4096];
    uint64_t run = 0;
    int in_run = 0;
    for (uint64_t page = lo / PAGE; page < hi / PAGE;) {
        size_t want = hi / PAGE - page < 4096 ? (size_t)(hi / PAGE - page) : 4096;
        ssize_t got = pread(pagemap, entries, want * 8, (off_t)(page * 8));
        if (got <= 0) break;
        for (size_t i = 0; i < (size_t)got / 8; ++i) {
            int present = (entries[i] >> 63) & 1;
            uint64_t addr = (page + i) * PAGE;
            if (present && !in_run) run = addr, in_run = 1;
            if (!present && in_run) scan_range(mem, buf, run, addr), in_run = 0;
        }
        page += (size_t)got / 8;
    }
    if (in_run) scan_range(mem, buf, run, hi);
}

static int scan_pid(const char* pid, unsigned char* buf) {
    char path[64], comm[64] = "?";
    snprintf(path, sizeof path, "/proc/%s/comm", pid);
    FILE* c = fopen(path, "r");
    if (c != NULL) {
        if (fgets(comm, sizeof comm, c) != NULL) comm[strcspn(comm, "\n")] = 0;
        fclose(c);
    }
    snprintf(path, sizeof path, "/proc/%s/maps", pid);
    FILE* maps = fopen(path, "r");
    snprintf(path, sizeof path, "/proc/%s/mem", pid);
    int mem = open(path, O_RDONLY);
    snprintf(path, sizeof path, "/proc/%s/pagemap", pid);
    int pagemap = open(path, O_RDONLY);
    if (maps == NULL || mem < 0 || pagemap < 0) {
        fprintf(stderr, "cannot read process %s\n", pid);
        return 2;
    }
    for (int k = 0; k < n_needles; ++k) memset(needles[k].found, 0, sizeof needles[k].found);
    current_pid = pid;
    char line[4096];
    uint64_t total = 0;
    while (fgets(line, sizeof line, maps) != NULL) {
        unsigned long long lo, hi;
        char perms[8];
        if (sscanf(line, "%llx-%llx %7s", &lo, &hi, perms) != 3 || perms[0] != 'r') continue;
        if (strstr(line, "[vvar]") != NULL || strstr(line, "[vsyscall]") != NULL) continue;
        line[strcspn(line, "\n")] = 0;
        current_mapping = line;
        if (hi - lo > BIG)
            scan_present(mem, pagemap, buf, lo, hi);
        else
            scan_range(mem, buf, lo, hi);
        total += hi - lo;
    }
    fclose(maps);
    close(mem);
    close(pagemap);
    int any = 0;
    for (int k = 0; k < n_needles; ++k)
        if (needles[k].found[0] + needles[k].found[1] + needles[k].found[2] > 0) {
            printf("%s %s %s utf8 %lu latin1 %lu utf16 %lu\n", pid, comm, needles[k].name,
                   needles[k].found[2], needles[k].found[0], needles[k].found[1]);
            any = 1;
        }
    fflush(stdout);
    return any;
}

int main(int argc, char** argv) {
    int first = 1;
    if (argc > 1 && strcmp(argv[1], "-v") == 0) verbose = 1, first = 2;
    int sep = first;
    while (sep < argc && strcmp(argv[sep], "--") != 0) ++sep;
    for (int i = sep + 1; i < argc && n_needles < 32; ++i) {
        char* eq = strchr(argv[i], '=');
        if (eq == NULL || eq[1] == 0) continue;
        *eq = 0;
        needles[n_needles].name = argv[i];
        forms(eq + 1, &needles[n_needles]);
        // The text's own copy in this program's arguments is not searched for: only its forms.
        memset(eq + 1, 0, strlen(eq + 1));
        ++n_needles;
    }
    unsigned char* buf = malloc(CHUNK);
    int worst = 0;
    for (int i = first; i < sep; ++i) {
        int r = scan_pid(argv[i], buf);
        if (r > worst) worst = r;
    }
    free(buf);
    return worst;
}
