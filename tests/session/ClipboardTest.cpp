// The clipboard channel's side of the protocol. Neither server the tests can run (FreeRDP's
// shadow server, rdp-test-server) has a clipboard channel, so FreeRDP's cliprdr client is
// replaced here by a fake that records what the control sends and lets the test play the
// server's messages.

#include "ClipboardChannel.h"

#include <freerdp/client/cliprdr.h>
#include <winpr/user.h>

#include <QByteArray>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

struct FakeCliprdr
{
    CliprdrClientContext context{};
    QStringList sent;
    QByteArray data;

    FakeCliprdr()
    {
        context.handle = this;
        context.ClientCapabilities = [](CliprdrClientContext* c, const CLIPRDR_CAPABILITIES* caps) {
            const auto* general =
                reinterpret_cast<const CLIPRDR_GENERAL_CAPABILITY_SET*>(caps->capabilitySets);
            of(c).sent << QString("caps v%1").arg(general->version);
            return UINT(CHANNEL_RC_OK);
        };
        context.ClientFormatList = [](CliprdrClientContext* c, const CLIPRDR_FORMAT_LIST* list) {
            QString line = "formats";
            for (UINT32 i = 0; i < list->numFormats; ++i)
                line += QString(" %1").arg(list->formats[i].formatId);
            of(c).sent << line;
            return UINT(CHANNEL_RC_OK);
        };
        context.ClientFormatListResponse = [](CliprdrClientContext* c,
                                              const CLIPRDR_FORMAT_LIST_RESPONSE* r) {
            of(c).sent << QString("list-response %1").arg(r->msgFlags);
            return UINT(CHANNEL_RC_OK);
        };
        context.ClientFormatDataRequest = [](CliprdrClientContext* c,
                                             const CLIPRDR_FORMAT_DATA_REQUEST* r) {
            of(c).sent << QString("request %1").arg(r->requestedFormatId);
            return UINT(CHANNEL_RC_OK);
        };
        context.ClientFormatDataResponse = [](CliprdrClientContext* c,
                                              const CLIPRDR_FORMAT_DATA_RESPONSE* r) {
            FakeCliprdr& self = of(c);
            self.sent << (r->msgFlags == CB_RESPONSE_OK ? "data ok" : "data fail");
            self.data = QByteArray(reinterpret_cast<const char*>(r->requestedFormatData),
                                   static_cast<int>(r->dataLen));
            return UINT(CHANNEL_RC_OK);
        };
    }
    static FakeCliprdr& of(CliprdrClientContext* c)
    {
        return *static_cast<FakeCliprdr*>(c->handle);
    }

    // The server's messages.
    void monitorReady()
    {
        CLIPRDR_MONITOR_READY ready{};
        context.MonitorReady(&context, &ready);
    }
    void formatList(std::vector<UINT32> ids)
    {
        std::vector<CLIPRDR_FORMAT> formats;
        for (UINT32 id : ids)
            formats.push_back({id, nullptr});
        CLIPRDR_FORMAT_LIST list{};
        list.numFormats = static_cast<UINT32>(formats.size());
        list.formats = formats.data();
        context.ServerFormatList(&context, &list);
    }
    void requestData(UINT32 id)
    {
        CLIPRDR_FORMAT_DATA_REQUEST request{};
        request.requestedFormatId = id;
        context.ServerFormatDataRequest(&context, &request);
    }
    void sendData(const QByteArray& bytes)
    {
        CLIPRDR_FORMAT_DATA_RESPONSE response{};
        response.msgFlags = CB_RESPONSE_OK;
        response.dataLen = static_cast<UINT32>(bytes.size());
        response.requestedFormatData = reinterpret_cast<const BYTE*>(bytes.constData());
        context.ServerFormatDataResponse(&context, &response);
    }
};

QByteArray utf16le(const QString& text)
{
    QByteArray bytes;
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes + QByteArray(2, '\0');
}

} // namespace

TEST(Clipboard, LocalTextIsAnnouncedOnceReadyAndHandedOutAsUtf16)
{
    QStringList remote;
    ClipboardChannel channel([&](const QString& text) { remote << text; });
    FakeCliprdr fake;
    channel.attach(&fake.context);

    const QString text = QStringLiteral("你好，世界 😀 tab\there");
    channel.setLocalText(text);
    channel.flush();
    EXPECT_TRUE(fake.sent.isEmpty()) << "nothing before the server's monitor is ready";

    fake.monitorReady();
    EXPECT_EQ(fake.sent, QStringList({"caps v2", "formats 13"}));
    channel.flush();
    EXPECT_EQ(fake.sent.size(), 2) << "announced once";

    fake.requestData(CF_UNICODETEXT);
    EXPECT_EQ(fake.sent.last(), "data ok");
    EXPECT_EQ(fake.data, utf16le(text));
    fake.requestData(CF_TEXT);
    EXPECT_EQ(fake.sent.last(), "data fail") << "only Unicode text is offered";

    channel.setLocalText(QString());
    channel.flush();
    EXPECT_EQ(fake.sent.last(), "formats") << "an emptied clipboard offers nothing";
    EXPECT_TRUE(remote.isEmpty());
}

TEST(Clipboard, ServerTextIsFetchedAtOnceAndDecoded)
{
    QStringList remote;
    ClipboardChannel channel([&](const QString& text) { remote << text; });
    FakeCliprdr fake;
    channel.attach(&fake.context);
    fake.monitorReady();
    EXPECT_EQ(fake.sent, QStringList({"caps v2", "formats"}));
    fake.sent.clear();

    fake.formatList({CF_TEXT, 49283 /* a registered format */});
    EXPECT_EQ(fake.sent, QStringList({"list-response 1"})) << "no Unicode text: nothing fetched";
    fake.sent.clear();

    fake.formatList({CF_TEXT, CF_UNICODETEXT});
    EXPECT_EQ(fake.sent, QStringList({"list-response 1", "request 13"}));
    const QString text = QStringLiteral("远程的文字 🌍\r\n第二行");
    fake.sendData(utf16le(text) + QByteArray("garbage after the null"));
    EXPECT_EQ(remote, QStringList({text}));

    fake.formatList({CF_UNICODETEXT});
    fake.sendData(QByteArray("\x41\x00\x42", 3)); // odd length: the last byte is not a unit
    EXPECT_EQ(remote.last(), "A");
}

TEST(Clipboard, WhatTheServerSendsIsBounded)
{
    QStringList remote;
    ClipboardChannel channel([&](const QString& text) { remote << text; });
    FakeCliprdr fake;
    channel.attach(&fake.context);
    fake.monitorReady();
    fake.sent.clear();

    fake.sendData(utf16le("nobody asked"));
    EXPECT_TRUE(remote.isEmpty()) << "an answer nobody asked for is dropped";

    // A flood of announcements: one fetch is out at a time, and the one that answers an
    // announcement already replaced fetches anew instead of being shown.
    for (int i = 0; i < 1000; ++i)
        fake.formatList({CF_UNICODETEXT});
    EXPECT_EQ(fake.sent.count("request 13"), 1);
    fake.sendData(utf16le("old"));
    EXPECT_TRUE(remote.isEmpty());
    EXPECT_EQ(fake.sent.count("request 13"), 2);
    fake.sendData(utf16le("latest"));
    EXPECT_EQ(remote, QStringList{"latest"});
    EXPECT_EQ(fake.sent.count("request 13"), 2);

    fake.formatList({CF_UNICODETEXT});
    fake.sendData(QByteArray(ClipboardChannel::maxTextBytes + 2, 'x'));
    EXPECT_EQ(remote.size(), 1) << "text above the cap is not put on the local clipboard";
    fake.formatList({CF_UNICODETEXT});
    fake.sendData(utf16le("after"));
    EXPECT_EQ(remote.last(), "after") << "the channel goes on working";
}
