#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

struct rs_job;
struct rs_signature;

/**
 * @brief Drives one librsync job (signature, signature loading or delta) with input pushed in
 *        pieces of any size, handing its output on as it comes.
 *
 * librsync may leave part of a piece unread until more follows; that part is kept here.
 */
class LibrsyncJob
{
public:
    /** Receives each piece of output; false ends the job as failed. */
    using Sink = std::function<bool(const char *data, size_t length)>;

    /** Takes the job over (null: every call fails). */
    LibrsyncJob(rs_job *job, Sink sink);
    ~LibrsyncJob();
    LibrsyncJob(const LibrsyncJob &) = delete;
    LibrsyncJob &operator=(const LibrsyncJob &) = delete;

    /** Runs the job over data; 0, or negative when librsync or the sink failed. */
    int feed(const char *data, size_t length);
    /** Tells the job that the input ended and lets it finish; 0 once it is done, else negative. */
    int finish();

private:
    int run(const char *data, size_t length, bool end);

    rs_job *m_job;
    Sink m_sink;
    std::vector<char> m_unread;
    std::unique_ptr<char[]> m_output;
    bool m_done = false;
    bool m_failed = false;
};

/** A signature loaded from librsync's signature stream, with its search table built; freed with it. */
class LoadedSums
{
public:
    LoadedSums() = default;
    ~LoadedSums();
    LoadedSums(const LoadedSums &) = delete;
    LoadedSums &operator=(const LoadedSums &) = delete;

    /** 0, or negative when librsync refuses the stream. */
    int load(const char *sums, size_t length);
    rs_signature *get() const { return m_sums; }

private:
    rs_signature *m_sums = nullptr;
};

/**
 * @brief Reads librsync's delta stream and reports its commands: copy length bytes found at
 *        position of the signed version, or take length literal bytes (which it skips).
 */
class DeltaCommandParser
{
public:
    struct Handler
    {
        std::function<bool(qint64 position, qint64 length)> copy;
        std::function<bool(qint64 length)> literal;
    };
    explicit DeltaCommandParser(Handler handler)
        : m_handler(std::move(handler))
    { }

    /** 0, or negative for a malformed stream or a refused command. */
    int feed(const char *data, size_t length);
    /** True once the stream's end command was read. */
    bool ended() const { return m_state == State::Ended; }

private:
    enum class State {
        Magic,
        Command,
        Parameters,
        Literal,
        Ended,
        Failed
    };
    int command(unsigned char op);
    int parameters();

    Handler m_handler;
    State m_state = State::Magic;
    unsigned char m_header[17] = {};
    int m_have = 0;
    int m_need = 4;
    unsigned char m_op = 0;
    qint64 m_literalLeft = 0;
};
