/*
 * Sends one POST through QNetworkAccessManager to a LocalHttpServer and checks both directions:
 * the scripted chunks arrive joined in order, and the server has recorded the method, target and
 * headers.
 */
#include "support/LocalHttpServer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>

#include <gtest/gtest.h>

using testsupport::LocalHttpServer;

TEST(LocalHttpServer, ServesScriptedBodyAndRecordsRequest)
{
    LocalHttpServer server;
    ASSERT_TRUE(server.listen());
    server.setHandler([](const LocalHttpServer::Request &r) {
        return LocalHttpServer::Response::eventStream({{0, "data: a\n\n"}, {30, "data: " + r.body + "\n\n"}});
    });
    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(server.baseUrl() + QStringLiteral("/v1/x?q=1")));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = nam.post(req, QByteArray("{}"));
    // Attaching the spy after post() misses nothing, because the reply finishes only once wait()
    // runs the event loop.
    QSignalSpy done(reply, &QNetworkReply::finished);
    ASSERT_TRUE(done.wait(3000));
    EXPECT_EQ(reply->readAll(), QByteArray("data: a\n\ndata: {}\n\n"));
    // Fatal on purpose: at(0) below needs an entry.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().at(0).method, QByteArray("POST"));
    EXPECT_EQ(server.requests().at(0).target, QByteArray("/v1/x?q=1"));
    EXPECT_EQ(server.requests().at(0).headers.value("content-type"), QByteArray("application/json"));
    reply->deleteLater();
}
