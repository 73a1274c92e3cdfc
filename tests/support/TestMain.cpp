// The main() of every test executable: a Qt application (widgets available, so that screens and
// clipboard tests can run in the same binaries), then GoogleTest.
#include <gmock/gmock.h>

#include <QApplication>

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
