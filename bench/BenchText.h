#pragma once
// Text that replies are made of, for the benchmarks that feed it to the views.
#include <QString>

namespace benchtext {

// Headings, paragraphs with inline styles, lists, code, tables and quotes, as replies mix them.
inline QString mixedMarkdown(qsizetype size)
{
    QString out;
    out.reserve(size + 256);
    for (int i = 0; out.size() < size; ++i) {
        switch (i % 6) {
        case 0:
            out += QStringLiteral("## Section %1\n\n").arg(i);
            break;
        case 1:
            out += QStringLiteral("Some **bold** text, some *emphasis*, `inline code` and a [link](https://example.com/%1) in a "
                                  "paragraph that runs over a few lines of the panel so that it wraps.\n\n").arg(i);
            break;
        case 2:
            out += QStringLiteral("- first point %1\n- second point with `code`\n  - nested detail\n- [x] a task done\n\n").arg(i);
            break;
        case 3:
            out += QStringLiteral("```cpp\nint value%1 = compute(%1);\nfor (int k = 0; k < value%1; ++k)\n    use(k);\n```\n\n").arg(i);
            break;
        case 4:
            out += QStringLiteral("| name | count |\n|---|---:|\n| apples | %1 |\n| pears | 7 |\n\n").arg(i);
            break;
        default:
            out += QStringLiteral("> A quoted remark %1, with **weight**.\n\n").arg(i);
            break;
        }
    }
    out.truncate(size);
    return out;
}

} // namespace benchtext
