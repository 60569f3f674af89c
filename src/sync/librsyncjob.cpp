/*
 * Holds three librsync helpers. LibrsyncJob pumps an rs_job through rs_job_iter with one 64 KiB
 * output buffer, passing each piece of output to its sink and keeping input the job left unread
 * for the next call. LoadedSums runs such a job over a signature stream and builds the search
 * table. DeltaCommandParser is a state machine over the delta stream that keeps its state between
 * feed calls, so pieces may split anywhere, and reports copy and literal commands to the handler
 * while skipping literal bytes.
 */
#include "librsyncjob.h"

#include <librsync.h>

#include <cstring>
#include <limits>

namespace {

const size_t outputSize = 64 * 1024;
const quint32 deltaMagic = 0x72730236;

quint64 bigEndian(const unsigned char *bytes, int length)
{
    quint64 value = 0;
    // Most significant byte first: {0x01, 0x02} gives 258.
    for (int i = 0; i < length; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

} // namespace

// ---- jobs ------------------------------------------------------------------------------------

LibrsyncJob::LibrsyncJob(rs_job *job, Sink sink)
    : m_job(job)
    , m_sink(std::move(sink))
    , m_output(new char[outputSize])
{ }

LibrsyncJob::~LibrsyncJob()
{
    if (m_job)
        rs_job_free(m_job);
}

int LibrsyncJob::feed(const char *data, size_t length)
{
    if (m_unread.empty())
        return run(data, length, false);
    // Leftover bytes come first, so librsync sees the input contiguous; the swap empties m_unread
    // for run to refill.
    m_unread.insert(m_unread.end(), data, data + length);
    std::vector<char> input;
    input.swap(m_unread);
    return run(input.data(), input.size(), false);
}

int LibrsyncJob::finish()
{
    std::vector<char> input;
    input.swap(m_unread);
    // Even with no error, the job must reach RS_DONE once told the input ended.
    if (run(input.data(), input.size(), true) < 0 || !m_done)
        return -1;
    return 0;
}

int LibrsyncJob::run(const char *data, size_t length, bool end)
{
    // A failure is sticky: every later call returns -1.
    if (!m_job || m_failed)
        return -1;
    rs_buffers_t buffers;
    buffers.next_in = const_cast<char *>(data);
    buffers.avail_in = length;
    buffers.eof_in = end ? 1 : 0;
    while (!m_done) {
        // Each iteration offers the whole output buffer again, after the last piece went to the
        // sink.
        buffers.next_out = m_output.get();
        buffers.avail_out = outputSize;
        const size_t before = buffers.avail_in;
        const rs_result result = rs_job_iter(m_job, &buffers);
        const size_t produced = outputSize - buffers.avail_out;
        // Only RS_DONE and RS_BLOCKED let the job go on; any other result fails it.
        if (result != RS_DONE && result != RS_BLOCKED) {
            m_failed = true;
            return -1;
        }
        if (produced > 0 && !m_sink(m_output.get(), produced)) {
            m_failed = true;
            return -1;
        }
        m_done = result == RS_DONE;
        // Blocked with nothing read and nothing written: the job waits for more input.
        if (!m_done && produced == 0 && buffers.avail_in == before) {
            // With input ended and no progress, the job can never finish.
            if (end) {
                m_failed = true;
                return -1;
            }
            break;
        }
    }
    if (!m_done && buffers.avail_in > 0)
        m_unread.assign(buffers.next_in, buffers.next_in + buffers.avail_in);
    return 0;
}

// ---- loaded signatures -----------------------------------------------------------------------

LoadedSums::~LoadedSums()
{
    if (m_sums)
        rs_free_sumset(m_sums);
}

int LoadedSums::load(const char *sums, size_t length)
{
    if (m_sums)
        return -1;
    rs_signature_t *loaded = nullptr;
    {
        // Loading produces no output worth keeping, so the sink discards it and returns true.
        LibrsyncJob job(rs_loadsig_begin(&loaded), [](const char *, size_t) { return true; });
        const bool read = job.feed(sums, length) == 0 && job.finish() == 0;
        // Taken even on failure so the destructor frees it; the job itself is freed at the end of
        // this scope.
        m_sums = loaded;
        if (!read)
            return -1;
    }
    return m_sums && rs_build_hash_table(m_sums) == RS_DONE ? 0 : -1;
}

// ---- delta commands --------------------------------------------------------------------------

int DeltaCommandParser::feed(const char *data, size_t length)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
    const unsigned char *end = p + length;
    while (p < end) {
        switch (m_state) {
        case State::Magic:
        case State::Parameters:
            // Header bytes gather across feed calls until m_need of them are in.
            while (p < end && m_have < m_need)
                m_header[m_have++] = *p++;
            if (m_have < m_need)
                break;
            if (m_state == State::Magic) {
                if (bigEndian(m_header, 4) != deltaMagic) {
                    m_state = State::Failed;
                    return -1;
                }
                // m_need is left as is; command() sets it for each command that has parameters.
                m_state = State::Command;
            } else if (parameters() < 0) {
                m_state = State::Failed;
                return -1;
            }
            break;
        case State::Command:
            if (command(*p++) < 0) {
                m_state = State::Failed;
                return -1;
            }
            break;
        case State::Literal: {
            // Literal bytes are skipped, not kept; the handler saw only their length.
            const qint64 skipped = qMin<qint64>(m_literalLeft, end - p);
            p += skipped;
            m_literalLeft -= skipped;
            if (m_literalLeft == 0)
                m_state = State::Command;
            break;
        }
        case State::Ended:
        case State::Failed:
            // Nothing may follow the end command.
            m_state = State::Failed;
            return -1;
        }
    }
    return 0;
}

int DeltaCommandParser::command(unsigned char op)
{
    m_op = op;
    m_have = 0;
    if (op == 0x00) {
        m_state = State::Ended;
        return 0;
    }
    // Ops 0x01 to 0x40 carry the length themselves: 0x10 means 16 literal bytes.
    if (op <= 0x40) {
        m_literalLeft = op;
        m_state = State::Literal;
        return m_handler.literal(op) ? 0 : -1;
    }
    if (op <= 0x44) {
        // 0x41 to 0x44 take 1, 2, 4 or 8 bytes of length.
        m_need = 1 << (op - 0x41);
    } else if (op <= 0x54) {
        const int kind = op - 0x45;
        // Copy ops: 0x4A gives kind 5, so 2 position bytes and 2 length bytes, 4 in all; 0x54
        // needs 16, which m_header can hold.
        m_need = (1 << (kind / 4)) + (1 << (kind % 4));
    } else {
        return -1; // reserved
    }
    m_state = State::Parameters;
    return 0;
}

int DeltaCommandParser::parameters()
{
    const quint64 limit = quint64(std::numeric_limits<qint64>::max());
    if (m_op <= 0x44) {
        const quint64 length = bigEndian(m_header, m_need);
        // Zero lengths and lengths above qint64's maximum are refused.
        if (length == 0 || length > limit)
            return -1;
        m_literalLeft = qint64(length);
        m_state = State::Literal;
        return m_handler.literal(m_literalLeft) ? 0 : -1;
    }
    const int kind = m_op - 0x45;
    const int positionBytes = 1 << (kind / 4);
    const quint64 position = bigEndian(m_header, positionBytes);
    const quint64 length = bigEndian(m_header + positionBytes, m_need - positionBytes);
    // Comparing length with limit minus position keeps position plus length within qint64 without
    // overflowing.
    if (length == 0 || position > limit || length > limit - position)
        return -1;
    // Back to Command before the handler runs; a refusal then fails the stream through feed.
    m_state = State::Command;
    return m_handler.copy(qint64(position), qint64(length)) ? 0 : -1;
}
