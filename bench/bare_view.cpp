// The anchor of bench/idle.sh: a bare web view showing a page in a window of the main window's
// size, with nothing else in the process. What it costs while the page sits still is what the web
// engine alone costs.
//
//   bench_bare_view <page.html>

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QWebEngineView>

#include <cstdio>

int main(int argc, char** argv) {
    // As the program does: the web engine shares OpenGL contexts with the widgets.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <page.html>\n", argv[0]);
        return 2;
    }
    QFile page(QString::fromLocal8Bit(argv[1]));
    if (!page.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_bare_view: cannot read %s\n", argv[1]);
        return 1;
    }
    QMainWindow window;
    window.setFixedSize(800, 600);
    auto* view = new QWebEngineView(&window);
    window.setCentralWidget(view);
    view->setHtml(QString::fromUtf8(page.readAll()));
    window.show();
    return QApplication::exec();
}
