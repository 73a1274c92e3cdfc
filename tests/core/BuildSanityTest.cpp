/*
 * Checks that the tests run with a Qt application object.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

TEST(BuildSanity, TestsRunInsideAQtApplication) {
    EXPECT_NE(QCoreApplication::instance(), nullptr);
}
