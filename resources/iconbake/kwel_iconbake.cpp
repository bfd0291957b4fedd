// kwel_iconbake: renders SVG artwork into PNG images and Windows icon files at build time.
//
//   kwel_iconbake --svg 16:small.svg --svg 24:medium.svg --svg large.svg
//                 [--sizes 16,20,24,32,48,64,128,256]
//                 [--ico out.ico]... [--png dir/%1x%1/apps/name.png]...
//
// Each --svg gives a drawing and the largest size it is meant for ("16:" = up to 16 px); one
// without a size serves every size above the others. Small sizes get their own drawings so that
// a 16 px icon stays crisp instead of being a blurred copy of the large one. Every --png pattern
// is written once per size with "%1" replaced by the size; every --ico file gets all sizes.
// Directories are created as needed.
//
// The icon file holds one 32-bit image per size. Up to 48 px they are stored as classic DIBs
// (BITMAPINFOHEADER, BGRA rows bottom-up, then the 1-bit AND mask), which every icon reader
// understands; from 64 px on as embedded PNG, which keeps the file small.

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <QSvgRenderer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

namespace {

struct Drawing {
    int maxSize;  // std::numeric_limits<int>::max() for the catch-all drawing
    QString file;
};

struct Options {
    std::vector<Drawing> drawings;
    std::vector<int> sizes {16, 20, 24, 32, 48, 64, 128, 256};
    QStringList icoFiles;
    QStringList pngPatterns;
};

constexpr int kLargestDibSize = 48;

[[noreturn]] void fail(const QString& message)
{
    std::fprintf(stderr, "kwel_iconbake: %s\n", qPrintable(message));
    std::exit(1);
}

void usage()
{
    std::fprintf(stderr,
                 "usage: kwel_iconbake --svg [MAXSIZE:]FILE... [--sizes N,N,...]\n"
                 "                     [--ico FILE]... [--png PATTERN]...\n");
    std::exit(2);
}

int parseSize(const QString& text)
{
    bool ok = false;
    const int size = text.toInt(&ok);
    if (!ok || size < 1 || size > 256)
        fail(QStringLiteral("bad size '%1' (1..256)").arg(text));
    return size;
}

Options parseArguments(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        auto value = [&]() -> QString {
            if (i + 1 >= argc)
                usage();
            return QString::fromLocal8Bit(argv[++i]);
        };
        if (arg == QLatin1String("--svg")) {
            const QString v = value();
            const qsizetype colon = v.indexOf(QLatin1Char(':'));
            bool numeric = false;
            if (colon > 0)
                v.left(colon).toInt(&numeric);
            if (numeric)
                options.drawings.push_back({parseSize(v.left(colon)), v.mid(colon + 1)});
            else
                options.drawings.push_back({std::numeric_limits<int>::max(), v});
        } else if (arg == QLatin1String("--sizes")) {
            options.sizes.clear();
            for (const QString& s : value().split(QLatin1Char(','), Qt::SkipEmptyParts))
                options.sizes.push_back(parseSize(s));
        } else if (arg == QLatin1String("--ico")) {
            options.icoFiles << value();
        } else if (arg == QLatin1String("--png")) {
            options.pngPatterns << value();
        } else {
            usage();
        }
    }
    if (options.drawings.empty() || options.sizes.empty()
        || (options.icoFiles.isEmpty() && options.pngPatterns.isEmpty()))
        usage();
    std::stable_sort(options.drawings.begin(), options.drawings.end(),
                     [](const Drawing& a, const Drawing& b) { return a.maxSize < b.maxSize; });
    return options;
}

// The drawing meant for this size: the smallest one whose limit is not below it, else the largest.
const Drawing& drawingFor(const Options& options, int size)
{
    for (const Drawing& d : options.drawings)
        if (size <= d.maxSize)
            return d;
    return options.drawings.back();
}

QImage render(const QString& svgFile, int size)
{
    QSvgRenderer renderer(svgFile);
    if (!renderer.isValid())
        fail(QStringLiteral("cannot read SVG '%1'").arg(svgFile));
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.setAspectRatioMode(Qt::KeepAspectRatio);
        renderer.render(&painter, QRectF(0, 0, size, size));
    }
    // Straight (not premultiplied) alpha is what both PNG and icon DIBs carry.
    return image.convertToFormat(QImage::Format_ARGB32);
}

void putU8(QByteArray& out, unsigned v) { out.append(static_cast<char>(v & 0xFFu)); }
void putU16(QByteArray& out, unsigned v)
{
    putU8(out, v);
    putU8(out, v >> 8);
}
void putU32(QByteArray& out, std::uint32_t v)
{
    putU16(out, v & 0xFFFFu);
    putU16(out, v >> 16);
}

QByteArray pngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        fail(QStringLiteral("cannot encode PNG"));
    return bytes;
}

// A 32-bit icon DIB: header with twice the height (colour rows plus mask rows), BGRA rows from
// the bottom up, then the AND mask (1 = transparent), each mask row padded to 32 bits.
QByteArray dibBytes(const QImage& image)
{
    const int w = image.width();
    const int h = image.height();
    const int maskStride = ((w + 31) / 32) * 4;
    const auto pixelBytes = static_cast<std::uint32_t>(w * h * 4);
    const auto maskBytes = static_cast<std::uint32_t>(maskStride * h);

    QByteArray out;
    putU32(out, 40);  // biSize
    putU32(out, static_cast<std::uint32_t>(w));  // biWidth
    putU32(out, static_cast<std::uint32_t>(2 * h));  // biHeight: XOR image + AND mask
    putU16(out, 1);  // biPlanes
    putU16(out, 32);  // biBitCount
    putU32(out, 0);  // biCompression: BI_RGB
    putU32(out, pixelBytes + maskBytes);  // biSizeImage
    putU32(out, 0);  // biXPelsPerMeter
    putU32(out, 0);  // biYPelsPerMeter
    putU32(out, 0);  // biClrUsed
    putU32(out, 0);  // biClrImportant

    for (int y = h - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb p = qAlpha(row[x]) == 0 ? 0u : row[x];
            putU8(out, static_cast<unsigned>(qBlue(p)));
            putU8(out, static_cast<unsigned>(qGreen(p)));
            putU8(out, static_cast<unsigned>(qRed(p)));
            putU8(out, static_cast<unsigned>(qAlpha(p)));
        }
    }
    for (int y = h - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        QByteArray mask(maskStride, '\0');
        for (int x = 0; x < w; ++x)
            if (qAlpha(row[x]) == 0)
                mask[x / 8] = static_cast<char>(static_cast<unsigned char>(mask[x / 8])
                                                | (0x80u >> (x % 8)));
        out.append(mask);
    }
    return out;
}

QByteArray icoBytes(const std::vector<QImage>& images)
{
    std::vector<QByteArray> entries;
    entries.reserve(images.size());
    for (const QImage& image : images)
        entries.push_back(image.width() <= kLargestDibSize ? dibBytes(image) : pngBytes(image));

    QByteArray out;
    putU16(out, 0);  // reserved
    putU16(out, 1);  // type: icon
    putU16(out, static_cast<unsigned>(images.size()));
    auto offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int w = images[i].width();
        const int h = images[i].height();
        putU8(out, w >= 256 ? 0u : static_cast<unsigned>(w));  // 0 stands for 256
        putU8(out, h >= 256 ? 0u : static_cast<unsigned>(h));
        putU8(out, 0);  // no palette
        putU8(out, 0);  // reserved
        putU16(out, 1);  // colour planes
        putU16(out, 32);  // bits per pixel
        putU32(out, static_cast<std::uint32_t>(entries[i].size()));
        putU32(out, offset);
        offset += static_cast<std::uint32_t>(entries[i].size());
    }
    for (const QByteArray& entry : entries)
        out.append(entry);
    return out;
}

void ensureParentDir(const QString& file)
{
    const QString dir = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(dir))
        fail(QStringLiteral("cannot create directory '%1'").arg(dir));
}

void writeFile(const QString& file, const QByteArray& bytes)
{
    ensureParentDir(file);
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()
        || !f.flush())
        fail(QStringLiteral("cannot write '%1'").arg(file));
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = parseArguments(argc, argv);

    std::vector<QImage> images;
    for (int size : options.sizes) {
        QImage image = render(drawingFor(options, size).file, size);
        for (const QString& pattern : options.pngPatterns)
            writeFile(QString(pattern).replace(QLatin1String("%1"), QString::number(size)),
                      pngBytes(image));
        images.push_back(std::move(image));
    }
    if (!options.icoFiles.isEmpty()) {
        const QByteArray ico = icoBytes(images);
        for (const QString& file : options.icoFiles)
            writeFile(file, ico);
    }
    return 0;
}
