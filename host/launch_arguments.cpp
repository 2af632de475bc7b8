/*
 * Turns argv[1] onwards into a list where argv[i] lands at index i - 1, whether or not it decodes.
 */
#include "host/launch_arguments.h"

#include <QStringDecoder>

#include <cstring>

namespace LaunchArguments {

QStringList fromArgv(int argc, const char *const *argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QByteArrayView bytes(argv[i], qsizetype(std::strlen(argv[i])));
        // Decoding is lazy: storing it as a QString runs it before hasError() is read.
        QString text = decoder.decode(bytes);
        arguments.append(decoder.hasError() ? QString() : text);
    }
    return arguments;
}

} // namespace LaunchArguments
