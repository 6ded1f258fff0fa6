// The web sanitiser over 50 MB of generated HTML holding 10,000 link tags, a third of them resource
// hints, against a bare pass over the same bytes that only counts "<", in the same run. Goal: at most
// 4x the bare pass. Also the navigation guard's check of a 2 MiB local page, which runs on the GUI
// thread while Qt WebEngine waits for the decision. Goal: under 8 ms.
#include "BenchSupport.h"
#include "offlineweb/OfflineWeb.h"
#include "offlineweb/WebSanitizer.h"
#include "platform/Allocator.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>

using namespace ostrel;

namespace {

// Paragraphs, inline markup and links as a large saved page has them, with the link tags spread evenly.
QByteArray generatedHtml(qsizetype size, int links) {
    QRandomGenerator random(115);
    static const char* words[] = {"library", "offline", "preview", "image", "collection", "board", "the",
                                  "a",       "of",      "with",    "drawing", "saved",     "page",  "and"};
    const char* hints[] = {"preconnect", "dns-prefetch", "prefetch", "preload", "prerender"};
    QByteArray html;
    html.reserve(size + 4096);
    html += "<!DOCTYPE html><html><head><meta charset=utf-8><title>Generated</title></head><body>\n";
    const qsizetype linkEvery = size / links;
    qsizetype nextLink = linkEvery;
    int written = 0;
    while (html.size() < size) {
        html += "<div class=\"section\"><h2 id=\"s";
        html += QByteArray::number(html.size());
        html += "\">Section</h2><p>";
        for (int w = 0; w < 60; ++w) {
            if (w % 12 == 5) html += "<a href=\"page.html#x\">";
            html += words[random.bounded(int(std::size(words)))];
            if (w % 12 == 5) html += "</a>";
            html += w % 20 == 19 ? ". " : " ";
        }
        html += "<em>emphasis</em> <code>x &lt; y</code></p></div>\n";
        if (html.size() >= nextLink && written < links) {
            if (written % 3 == 0)
                html += QByteArray("<link rel=\"") + hints[written % 5] + "\" href=\"https://cdn.example.com/\">\n";
            else
                html += "<link rel=\"stylesheet\" href=\"style.css\" media=\"screen\">\n";
            ++written;
            nextLink += linkEvery;
        }
    }
    html += "</body></html>\n";
    return html;
}

const QByteArray& page() {
    static const QByteArray html = generatedHtml(qsizetype(50) << 20, 10000);
    return html;
}

void sanitize_html(benchmark::State& state) {
    const QByteArray& html = page();
    for (auto _ : state) {
        auto out = WebSanitizer::sanitized(html, QStringLiteral("html"));
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * html.size());
}
BENCHMARK(sanitize_html)->Unit(benchmark::kMillisecond);

void bare_count_lt(benchmark::State& state) {
    const QByteArray& html = page();
    for (auto _ : state) {
        auto count = std::count(html.begin(), html.end(), '<');
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(state.iterations() * html.size());
}
BENCHMARK(bare_count_lt)->Unit(benchmark::kMillisecond);

// The guard's check of a 2 MiB page with one hint near its end: read, scan, decide.
void guard_check_2mib(benchmark::State& state) {
    const QString path = bench::folder().filePath(QStringLiteral("guarded.html"));
    static const bool written = [&] {
        QByteArray html = generatedHtml(qsizetype(2) << 20, 60);
        html.truncate((qsizetype(2) << 20) - 64);
        html += "<link rel=preload href=x>";
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(html) == html.size();
    }();
    const QUrl url = QUrl::fromLocalFile(path);
    for (auto _ : state) {
        const bool unchanged = OfflineWeb::loadsUnchanged(url, qint64(2) << 20);
        benchmark::DoNotOptimize(unchanged);
    }
    if (!written) state.SkipWithError("could not write the page");
}
BENCHMARK(guard_check_2mib)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // As the program runs (main.cpp): freed blocks are kept for reuse, so the rewritten copy of each
    // run does not fault in 50 MB of fresh pages.
    keepFreedMemoryForReuse();
    return bench::run(argc, argv, [] { page(); });
}
