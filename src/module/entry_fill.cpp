// near_interface_fill_layout: a fill's flat triples sorted, grouped into columns of one rho
// and deduplicated over the call's workers; near_interface_scatter_rows: rows of a layout's
// members copied to every input triple they stand for. Both run with the
// interpreter lock released; the result depends on the values only, never on
// the thread count.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "columns/column_schedule.hpp"
#include "columns/fill_layout.hpp"
#include "module/conversions.hpp"
#include "module/entries.hpp"
#include "module/shutdown.hpp"
#include "module/thread_count.hpp"
#include "module/worker_team.hpp"

namespace hk {

namespace {

using namespace py_types;

const char* const layout_doc =
    "Flat triples (rho, z, zp), finite, grouped as six_fill groups them -> (rho (m,) per column, increasing; "
    "offsets (m + 1,) int64 over the u distinct members, sorted by (z, zp) in each column; starts (u + 1,) "
    "int64; positions (n,) int64: member j stands for the input triples positions[starts[j]:starts[j+1]]). "
    "A group takes the rho values from its smallest up to rho + min(rho rho_rtol + rho_rtol max(rho), rho "
    "share_rtol / (1 + scale rho (1 + rho_rtol))), each at the smallest; signed zeros count as one value. "
    "`n_threads` <= 0 takes OpenMP's own count, never raised above it.";

const char* const scatter_doc =
    "Copies row r of `rows` (k, ...) to out[positions[starts[members[r]] : starts[members[r] + 1]]]; `out` "
    "(n, ...) of the same dtype and row shape, C-contiguous and writeable. `n_threads` as for near_interface_fill_layout.";

// Work items per scheduling chunk: sorting and copying cost a few nanoseconds each.
constexpr std::int64_t kFillChunk = 1 << 14;

// Blocks a fixed split of [0, n) into, so that per-block counts can be summed
// in order whatever the thread count.
std::int64_t block_count(std::int64_t n) { return std::max<std::int64_t>(1, std::min<std::int64_t>(256, n / kFillChunk)); }

// Rounding down gives blocks that meet exactly, from 0 at b = 0 to n at b = blocks: n = 10 in 4
// blocks has the edges 0, 2, 5, 7, 10.
std::int64_t block_edge(std::int64_t n, std::int64_t blocks, std::int64_t b) { return n * b / blocks; }

// Throws std::invalid_argument, which pybind11 hands to Python as a ValueError.
void need(bool ok, const char* what) {
    if (!ok) throw std::invalid_argument(what);
}

// Runs visit(i) for i in [0, count) over the workers, `chunk` at a time.
template <class Visit>
void parallel_for(int workers, std::int64_t count, std::int64_t chunk, Visit&& visit) {
    // With nothing to visit the chunk count below would be 0, and so would the worker count.
    if (count == 0) return;
    std::atomic<bool> stop{false};
    SharedRange range(count, chunk);
    // Rounded up, so that no more workers start than there are chunks: 40000 items at 16384 a
    // chunk make 3.
    const std::int64_t chunks = (count + chunk - 1) / chunk;
    run_team(int(std::min<std::int64_t>(workers, chunks)), stop, [&](int) { range.drain(stop, visit); });
}

// Sample sort: buckets split at evenly spaced samples, each bucket sorted on its own.
void sort_triples(int workers, std::vector<FillTriple>& triples) {
    const std::int64_t n = std::int64_t(triples.size());
    // At most eight buckets a worker, and about kFillChunk triples or more in each: 1000000
    // triples on 4 workers give min(32, 61) = 32 buckets. Below 32768 triples there is one bucket
    // and a plain sort.
    const std::int64_t buckets = std::min<std::int64_t>(8 * std::int64_t(workers), std::max<std::int64_t>(1, n / kFillChunk));
    if (buckets <= 1) {
        std::sort(triples.begin(), triples.end(), triple_before);
        return;
    }
    std::vector<FillTriple> sample;
    const std::int64_t samples = std::min<std::int64_t>(n, 64 * buckets);
    // The samples come from evenly spaced input positions rather than random ones, so a given
    // input and worker count give the same splitters.
    for (std::int64_t s = 0; s < samples; ++s) sample.push_back(triples[std::size_t(n * s / samples)]);
    std::sort(sample.begin(), sample.end(), triple_before);
    std::vector<FillTriple> splitters;
    // Every 64th sorted sample becomes a splitter: 32 buckets take 2048 samples and cut at 64,
    // 128, .. 1984, which is 31 splitters.
    for (std::int64_t k = 1; k < buckets; ++k) splitters.push_back(sample[std::size_t(samples * k / buckets)]);
    const std::int64_t blocks = block_count(n), count = buckets - 1;
    std::vector<std::int64_t> at(std::size_t(blocks * buckets), 0);  // block b's first slot in bucket k
    // Counting pass: each block writes only its own row of `at`, so the workers need no lock.
    parallel_for(workers, blocks, 1, [&](std::int64_t b) {
        std::int64_t* counts = &at[std::size_t(b * buckets)];
        for (std::int64_t i = block_edge(n, blocks, b); i < block_edge(n, blocks, b + 1); ++i)
            ++counts[bucket_of(triples[std::size_t(i)], splitters.data(), count)];
    });
    std::vector<std::int64_t> bucket_start(std::size_t(buckets) + 1, 0);
    // Turns the counts into first slots, bucket by bucket and, inside a bucket, block by block.
    // Two blocks counting (3, 1) and (2, 4) get the slots (0, 5) and (3, 6), and the buckets start
    // at 0 and 5. No two blocks share a slot.
    for (std::int64_t k = 0, slot = 0; k < buckets; ++k) {
        bucket_start[std::size_t(k)] = slot;
        for (std::int64_t b = 0; b < blocks; ++b) {
            const std::int64_t c = at[std::size_t(b * buckets + k)];
            at[std::size_t(b * buckets + k)] = slot;
            slot += c;
        }
    }
    bucket_start[std::size_t(buckets)] = n;
    std::vector<FillTriple> sorted(triples.size());
    // Scatter pass: it must use the same block edges and splitters as the counting pass, since
    // each block has room for exactly the triples it counted.
    parallel_for(workers, blocks, 1, [&](std::int64_t b) {
        std::int64_t* next = &at[std::size_t(b * buckets)];
        for (std::int64_t i = block_edge(n, blocks, b); i < block_edge(n, blocks, b + 1); ++i) {
            const FillTriple& t = triples[std::size_t(i)];
            sorted[std::size_t(next[bucket_of(t, splitters.data(), count)]++)] = t;
        }
    });
    // Everything is in `sorted` by now, so the source is freed before the bucket sorts; clear()
    // would keep its capacity.
    std::vector<FillTriple>().swap(triples);
    // Buckets are disjoint ranges and can be sorted at the same time. std::sort is not stable and
    // the bucket count follows the worker count, so equal results for every thread count need
    // triple_before to order any two distinct triples.
    parallel_for(workers, buckets, 1, [&](std::int64_t k) {
        std::sort(sorted.begin() + bucket_start[std::size_t(k)], sorted.begin() + bucket_start[std::size_t(k + 1)],
                  triple_before);
    });
    triples.swap(sorted);
}

// The parts one after the other, each freed once copied.
std::vector<std::int64_t> joined(std::vector<std::vector<std::int64_t>>& parts) {
    std::size_t total = 0;
    for (const auto& part : parts) total += part.size();
    std::vector<std::int64_t> whole;
    // One reservation for the whole, so that growing never holds two copies of it. Parts are
    // appended in block order, which keeps triple indices increasing.
    whole.reserve(total);
    for (auto& part : parts) {
        whole.insert(whole.end(), part.begin(), part.end());
        std::vector<std::int64_t>().swap(part);
    }
    return whole;
}

// Freed memory back to the system: glibc keeps freed blocks below its mmap
// threshold, which it raises up to 32 MiB as large blocks are freed, so the
// sort's buffers (and the checks' temporaries before them) would stay resident
// beside the fill's result.
void release_freed_memory() {
#if defined(__GLIBC__)
    // The argument is the slack to keep at the top of the heap: none. With other C libraries the
    // function does nothing.
    malloc_trim(0);
#endif
}

// Sorts the triples with their input indices, merges nearby rho values into groups, then marks
// where each member and column begins. The arrays follow from those marks. The work alternates
// between sections without the interpreter lock and the creation of Python arrays, which needs it.
py::tuple fill_layout(const Float64Array& rho, const Float64Array& z, const Float64Array& zp, Real rho_rtol,
                      Real share_rtol, Real scale, Integer n_threads) {
    const RunningCall running;
    need(rho.ndim() == 1 && z.ndim() == 1 && zp.ndim() == 1, "rho, z and zp must be one-dimensional");
    const std::int64_t n = rho.shape(0);
    need(z.shape(0) == n && zp.shape(0) == n, "rho, z and zp must have the same length");
    need(std::isfinite(rho_rtol) && rho_rtol >= 0 && std::isfinite(share_rtol) && share_rtol >= 0 &&
             std::isfinite(scale) && scale >= 0,
         "rho_rtol, share_rtol and scale must be finite and >= 0");
    const int workers = bound_thread_count(n_threads, default_thread_count());
    const double *r = rho.data(), *zz = z.data(), *zs = zp.data();
    std::vector<FillTriple> triples;
    std::vector<std::int64_t> column_first, member_first;  // triple index of each column's, each member's first
    std::atomic<bool> finite{true};
    {
        py::gil_scoped_release unlocked;
        triples.resize(std::size_t(n));
        parallel_for(workers, n, kFillChunk, [&](std::int64_t i) {
            if (!(std::isfinite(r[i]) && std::isfinite(zz[i]) && std::isfinite(zs[i])))
                finite.store(false, std::memory_order_relaxed);
            // Adding 0.0 turns -0.0 into +0.0 and leaves other finite values as they are. The
            // index i travels with the triple and later becomes its entry in `positions`.
            triples[std::size_t(i)] = {r[i] + 0.0, zz[i] + 0.0, zs[i] + 0.0, i};
        });
        // This has to come before the sort: a NaN would break the strict ordering std::sort
        // requires.
        if (!finite.load()) {
            py::gil_scoped_acquire locked;
            throw std::invalid_argument("rho, z and zp must be finite");
        }
        sort_triples(workers, triples);
        // With rho_rtol = 0 only equal rho values share a column. The test on n protects back() on
        // an empty input.
        if (rho_rtol > 0.0 && n > 0) {
            // After the sort the last triple has the largest rho. For rho_rtol = 0.001, share_rtol
            // = 0.002, scale = 0 and a largest rho of 1000, a group starting at 100 may reach
            // min(0.1 + 1, 0.2) = 0.2 further, to 100.2.
            const RhoReach reach{rho_rtol, share_rtol, scale, rho_rtol * triples.back().rho};
            std::vector<std::int64_t> groups = rho_group_starts(triples.data(), n, reach);
            // The closing n lets group g end at groups[g + 1], the last one included.
            groups.push_back(n);
            parallel_for(workers, std::int64_t(groups.size()) - 1, 64, [&](std::int64_t g) {
                // Groups do not overlap, so they are merged concurrently. The neighbour
                // comparisons below need each group back with one rho and in (z, zp) order.
                merge_group(triples.data() + groups[std::size_t(g)], triples.data() + groups[std::size_t(g + 1)]);
            });
        }
        // Members and columns found block by block, then numbered in order.
        const std::size_t blocks = std::size_t(block_count(n));
        std::vector<std::vector<std::int64_t>> block_members(blocks), block_columns(blocks);
        parallel_for(workers, std::int64_t(blocks), 1, [&](std::int64_t b) {
            for (std::int64_t i = block_edge(n, std::int64_t(blocks), b); i < block_edge(n, std::int64_t(blocks), b + 1); ++i) {
                const FillTriple& t = triples[std::size_t(i)];
                // Looking at i - 1 may cross into the previous block, so a run of equal triples
                // split by a block edge still counts once. Nothing writes to `triples` during this
                // pass.
                if (i == 0 || !same_triple(triples[std::size_t(i - 1)], t)) block_members[std::size_t(b)].push_back(i);
                if (i == 0 || triples[std::size_t(i - 1)].rho != t.rho) block_columns[std::size_t(b)].push_back(i);
            }
        });
        member_first = joined(block_members);
        column_first = joined(block_columns);
    }
    // For the sorted triples (1, 0, 0), (1, 0, 0), (1, 2, 0), (3, 2, 0) the members start at 0, 2,
    // 3 and the columns at 0, 3. That gives offsets 0, 2, 3 and starts 0, 2, 3, 4. An empty input
    // gives no columns, and offsets and starts of a single 0.
    const std::int64_t u = std::int64_t(member_first.size()), m = std::int64_t(column_first.size());
    py::array_t<double> column_rho(m);
    Int64Array offsets(m + 1), starts(u + 1), positions(n);
    double* out_rho = column_rho.mutable_data();
    std::int64_t *out_offsets = offsets.mutable_data(), *out_starts = starts.mutable_data(),
                 *out_positions = positions.mutable_data();
    {
        py::gil_scoped_release unlocked;
        parallel_for(workers, n, kFillChunk, [&](std::int64_t i) { out_positions[i] = triples[std::size_t(i)].input; });
        parallel_for(workers, u, kFillChunk, [&](std::int64_t j) { out_starts[j] = member_first[std::size_t(j)]; });
        out_starts[u] = n;
        // A column's first triple is a member's first: its member index by search.
        parallel_for(workers, m, kFillChunk, [&](std::int64_t c) {
            const std::int64_t first = column_first[std::size_t(c)];
            out_rho[c] = triples[std::size_t(first)].rho;
            // The binary search relies on member_first being increasing, as joined leaves it.
            out_offsets[c] = std::lower_bound(member_first.begin(), member_first.end(), first) - member_first.begin();
        });
        out_offsets[m] = u;
        // The vectors must be released before the trim, which can only return memory already
        // freed.
        std::vector<FillTriple>().swap(triples);
        std::vector<std::int64_t>().swap(member_first);
        std::vector<std::int64_t>().swap(column_first);
        release_freed_memory();
    }
    return py::make_tuple(column_rho, offsets, starts, positions);
}

// Row i of `rows` belongs to member members[i], so a call may scatter a subset of the members, in
// any order; rows of `out` that no listed member stands for are left alone.
void scatter_rows(const py::array& rows, const Int64Array& members, const Int64Array& starts,
                  const Int64Array& positions, py::array& out, Integer n_threads) {
    const RunningCall running;
    need(rows.ndim() >= 1 && out.ndim() == rows.ndim(), "rows and out must have the same number of dimensions");
    // Compares the dtype objects by identity, not by equality.
    need(rows.dtype().is(out.dtype()), "rows and out must have the same dtype");
    for (py::ssize_t a = 1; a < rows.ndim(); ++a) need(rows.shape(a) == out.shape(a), "rows and out differ in row shape");
    // Contiguity makes each row one run of row_bytes, which the single memcpy per copy depends on.
    need((rows.flags() & py::array::c_style) && (out.flags() & py::array::c_style) && out.writeable(),
         "rows and out must be C-contiguous, out writeable");
    need(members.ndim() == 1 && starts.ndim() == 1 && positions.ndim() == 1 && starts.shape(0) >= 1,
         "members, starts and positions must be one-dimensional, starts not empty");
    const std::int64_t k = rows.shape(0), u = starts.shape(0) - 1, s = positions.shape(0), n = out.shape(0);
    need(members.shape(0) == k, "one member per row");
    // Guards the division when there are no rows. A (10, 6) complex128 array has 960 bytes, so 96
    // a row.
    const std::size_t row_bytes = k == 0 ? 0 : std::size_t(rows.nbytes() / k);
    const auto* source = static_cast<const unsigned char*>(rows.data());
    auto* target = static_cast<unsigned char*>(out.mutable_data());
    const std::int64_t *member = members.data(), *start = starts.data(), *position = positions.data();
    std::atomic<bool> in_range{true};
    {
        py::gil_scoped_release unlocked;
        parallel_for(bound_thread_count(n_threads, default_thread_count()), k, kFillChunk, [&](std::int64_t i) {
            const std::int64_t j = member[i];
            // The order matters: j is checked before it indexes `start`, and j < u keeps start[j +
            // 1] inside the array.
            if (j < 0 || j >= u || start[j] < 0 || start[j + 1] > s || start[j] > start[j + 1]) {
                // A bad entry skips its row and is reported after the loop, so `out` may already
                // hold other rows when the error is raised.
                in_range.store(false, std::memory_order_relaxed);
                return;
            }
            for (std::int64_t q = start[j]; q < start[j + 1]; ++q) {
                const std::int64_t p = position[q];
                if (p < 0 || p >= n) {
                    in_range.store(false, std::memory_order_relaxed);
                    return;
                }
                // Workers write without a lock, which requires that no two copies of a call share
                // a target row. A layout's positions hold each input once, so listing each member
                // at most once is enough.
                std::memcpy(target + std::size_t(p) * row_bytes, source + std::size_t(i) * row_bytes, row_bytes);
            }
        });
    }
    need(in_range.load(), "members, starts or positions out of range");
}

}  // namespace

void register_fill_entry(py::module_& m) {
    using namespace pybind11::literals;
    // pybind11 pairs these names with the parameters by position, so their order must follow the
    // function's signature.
    m.def("near_interface_fill_layout", &fill_layout, layout_doc, "rho"_a, "z"_a, "zp"_a, "rho_rtol"_a, "share_rtol"_a,
          "scale"_a, "n_threads"_a);
    m.def("near_interface_scatter_rows", &scatter_rows, scatter_doc, "rows"_a, "members"_a, "starts"_a, "positions"_a, "out"_a,
          "n_threads"_a);
}

}  // namespace hk
