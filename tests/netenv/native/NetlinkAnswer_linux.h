// What the rtnetlink and nl80211 answers of the tests have in common: a netlink message built with
// libnl attribute by attribute, and the reading and breaking of a built message's bytes.
#pragma once

#include <netlink/attr.h>
#include <netlink/msg.h>

#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace lyrlink::test
{

using Bytes = std::vector<uint8_t>;

/** One answer message under construction. Answer is the kind of answer made (each setter gives it
    back, so that its own setters chain after these); it puts its own headers in the constructor. */
template <typename Answer> class NetlinkAnswer
{
public:
    Answer& u16 (int type, uint16_t value) { return put (nla_put_u16 (message(), type, value)); }
    Answer& u32 (int type, uint32_t value) { return put (nla_put_u32 (message(), type, value)); }
    /** A zero-terminated string, as the kernel sends names. */
    Answer& string (int type, const std::string& text) { return put (nla_put_string (message(), type, text.c_str())); }
    /** Any octets, of any length. */
    Answer& bytes (int type, const Bytes& data)
    {
        return put (nla_put (message(), type, static_cast<int> (data.size()), data.data()));
    }

    /** Attributes up to the matching endNest go inside an attribute of type. */
    Answer& beginNest (int type)
    {
        m_nests.push_back (nla_nest_start (message(), type));
        check (m_nests.back() != nullptr);
        return self();
    }
    Answer& endNest()
    {
        check (! m_nests.empty() && nla_nest_end (message(), m_nests.back()) == 0);
        m_nests.pop_back();
        return self();
    }

    /** The message's bytes, as many as its header gives. */
    Bytes build() const
    {
        check (m_nests.empty());
        const auto* header = nlmsg_hdr (m_message.get());
        const auto* octets = reinterpret_cast<const uint8_t*> (header);
        return Bytes (octets, octets + header->nlmsg_len);
    }

protected:
    /** failure is what is thrown when libnl refuses a step; it names the kind of answer. The
        buffer is allocated whole up front, so nothing reserved in it ever moves. */
    explicit NetlinkAnswer (const char* failure) : m_message (nlmsg_alloc_size (16384), nlmsg_free), m_failure (failure)
    {
        check (m_message != nullptr);
    }

    nl_msg* message() const { return m_message.get(); }

    void check (bool ok) const
    {
        if (! ok)
            throw std::runtime_error (m_failure);
    }

    Answer& put (int result)
    {
        check (result == 0);
        return self();
    }

private:
    Answer& self() { return static_cast<Answer&> (*this); }

    std::unique_ptr<nl_msg, void (*) (nl_msg*)> m_message;
    const char* m_failure;
    std::vector<nlattr*> m_nests;
};

//==============================================================================
// A built message read and broken in place, for the cases the kernel never sends.

inline const nlmsghdr* headerOf (const Bytes& message) { return reinterpret_cast<const nlmsghdr*> (message.data()); }

/** Sets the length the message's header gives; message holds at least that field. */
inline void setMessageLength (Bytes& message, uint32_t length)
{
    std::memcpy (message.data() + offsetof (nlmsghdr, nlmsg_len), &length, sizeof (length));
}

inline Bytes withMessageLength (Bytes message, size_t length)
{
    setMessageLength (message, static_cast<uint32_t> (length));
    return message;
}

inline uint16_t attributeLengthAt (const Bytes& message, size_t at)
{
    uint16_t length = 0;
    std::memcpy (&length, message.data() + at, sizeof (length));
    return length;
}

/** Offset of the first attribute of type among those in [from, to), to being the message's end
    when 0: from is where the attributes of one level start, the message's own or a nest's
    payload, and each attribute's length leads to the next. */
inline size_t findAttribute (const Bytes& message, int type, size_t from, size_t to = 0)
{
    to = to == 0 ? message.size() : to;
    for (size_t at = from; at + NLA_HDRLEN <= to;)
    {
        uint16_t attributeType = 0;
        std::memcpy (&attributeType, message.data() + at + 2, sizeof (attributeType));
        if ((attributeType & NLA_TYPE_MASK) == type)
            return at;
        at += NLA_ALIGN (attributeLengthAt (message, at));
    }
    throw std::runtime_error ("no such attribute");
}

/** The message with the length field of the attribute at offset at replaced. */
inline Bytes withAttributeLength (Bytes message, size_t at, uint16_t length)
{
    std::memcpy (message.data() + at, &length, sizeof (length));
    return message;
}

} // namespace lyrlink::test
