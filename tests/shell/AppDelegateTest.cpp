/*
 * Checks that links handed to the delegate are held until a router is there and then passed on in
 * the order they came, and that the shutdown line carries the signal's number. Links can come
 * before the router, so setting one and finishing the launch both have to leave the queue empty.
 */
#include "app/AppDelegate.h"

#include <gtest/gtest.h>

TEST(AppDelegate, LinksWaitForTheRouterThenGoInOrder)
{
    AppDelegate delegate;
    QStringList routed;
    delegate.handleURL(QStringLiteral("zoq://auth/callback#access_token=a"));
    delegate.handleURL(QStringLiteral("zoq://OpenRouter?code=1"));
    EXPECT_EQ(delegate.pendingURLs().size(), 2);
    EXPECT_TRUE(routed.isEmpty());

    // The two held links reach the router ahead of the third. The test runs no event loop, so all
    // three are passed on within these calls.
    delegate.setRouter([&](const QString &url) { routed.append(url); });
    delegate.handleURL(QStringLiteral("zoq://oauth/spotify/callback?code=2"));
    // Raw text, untouched: host case and escapes are the router's to read.
    EXPECT_EQ(routed, (QStringList{QStringLiteral("zoq://auth/callback#access_token=a"), QStringLiteral("zoq://OpenRouter?code=1"),
                                   QStringLiteral("zoq://oauth/spotify/callback?code=2")}));
    EXPECT_TRUE(delegate.pendingURLs().isEmpty());
}

TEST(AppDelegate, ShutdownLineNamesTheSignalNumber)
{
    EXPECT_EQ(AppDelegate::shutdownLine(15), QStringLiteral("[ZOQ] Received signal 15, shutting down gateway tree...\n"));
    EXPECT_EQ(AppDelegate::shutdownLine(1), QStringLiteral("[ZOQ] Received signal 1, shutting down gateway tree...\n"));
}

TEST(AppDelegate, TheRouterTakesTheLinksThatCameBeforeIt)
{
    AppDelegate delegate;
    delegate.handleURL(QStringLiteral("zoq://elsewhere/ignored"));
    EXPECT_EQ(delegate.pendingURLs().size(), 1);
    delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(delegate.pendingURLs().isEmpty());
}
