// The client library's Linux end against a raw server socket: a server that closes its end while
// bytes of the client's are still unread resets the connection, and that reset must read as the
// end of the stream, after everything that arrived before it.
#include "client/LyrLinkClient.h"
#include "ipc/native/PipeAddress_linux.h"
#include "support/PipeTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace lyrlink;
using namespace lyrlink::client;
using namespace lyrlink::test;

namespace
{

/** A listening socket on the pipe called name under scope, and the one connection it accepts. */
struct RawServer
{
    RawServer (const std::string& scope, const std::string& name)
    {
        const auto address = makePipeSocketAddress (scope + name);
        listener = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_GE (listener, 0);
        EXPECT_EQ (::bind (listener, address.get(), address.length), 0);
        EXPECT_EQ (::listen (listener, 1), 0);
    }
    ~RawServer()
    {
        if (connection >= 0)
            ::close (connection);
        ::close (listener);
    }

    void accept() { connection = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC); }

    void write (const std::vector<uint8_t>& bytes)
    {
        ASSERT_EQ (::send (connection, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t> (bytes.size()));
    }

    int listener = -1;
    int connection = -1;
};

} // namespace

TEST (PipeClientLinux, AResetAfterTheLastBytesEndsTheStreamLikeAClose)
{
    struct Case
    {
        const char* what;
        size_t tail; // bytes of a second message written before the reset
        Status end;
    };
    for (const auto& k : { Case { "reset after whole messages", 0, Status::closed },
                           Case { "reset inside a message", 20, Status::malformed } })
    {
        SCOPED_TRACE (k.what);
        const auto scope = uniquePipeScope();
        RawServer server (scope, "P");
        PipeClient c (scope);
        ASSERT_EQ (c.open ("P", 1000), Status::ok);
        server.accept();
        ASSERT_GE (server.connection, 0);

        // Left unread by the server, so that its close resets the connection.
        ASSERT_EQ (c.sendRaw ("unread", 6, 1000), Status::ok);
        const auto sent = makeProcMsg (KIND_DEVICE_CHANGED, 9, 3, 1);
        auto bytes = framed (sent);
        const auto next = framed (makeProcMsg (KIND_DEVICE_CHANGED, 9, 4, 1));
        bytes.insert (bytes.end(), next.begin(), next.begin() + static_cast<std::ptrdiff_t> (k.tail));
        server.write (bytes);
        ::close (server.connection);
        server.connection = -1;

        ProcMsg msg;
        ASSERT_EQ (c.receive (msg, 1000), Status::ok);
        EXPECT_EQ (std::memcmp (&msg, &sent, sizeof (msg)), 0);
        EXPECT_EQ (c.receive (msg, 1000), k.end);
    }
}
