#include "mi_font.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QHash>

namespace {
struct Row {
    const char* key;
    const char* label;
    const char* family;
    QList<int> weights;
    double scale;
    const char* tagline;
    const char* credit;
};
} // namespace

const QList<MiFont>& MiFont::all() {
    static const QList<MiFont> catalog = [] {
        const Row rows[] = {
            {"cute_all",
             "아기자기",
             "Jua",
             {400},
             1.0,
             "채팅까지 통통한 글씨로",
             "주아체 · 배달의민족 · SIL Open Font License 1.1"},
            {"gaegu",
             "아기자기 · 얇게",
             "Gaegu",
             {300, 400, 700},
             1.12,
             "연필로 눌러 쓴 것처럼",
             "개구체 · The Gaegu Project Authors · SIL Open Font License 1.1"},
            {"pretendard",
             "기본",
             "Pretendard",
             {400, 500, 600, 700},
             1.0,
             "어떤 글이든 편하게 읽혀요",
             "Pretendard · SIL Open Font License 1.1"},
            {"do_hyeon",
             "도현",
             "DoHyeon",
             {400},
             0.9,
             "또박또박 힘 있게",
             "도현 · 배달의민족 · SIL Open Font License 1.1"},
            {"single_day",
             "싱글데이",
             "SingleDay",
             {400},
             1.07,
             "가늘게 흘려 쓴 손글씨",
             "싱글데이 · DXKorea · SIL Open Font License 1.1"},
            {"orbit",
             "오르빗",
             "Orbit",
             {400},
             0.93,
             "동글동글 미래에서 온",
             "오르빗 · Orbit · SIL Open Font License 1.1"},
            {"cute_font",
             "큐트",
             "CuteFont",
             {400},
             1.19,
             "작고 말랑한 글씨",
             "큐트 · Cute Font · SIL Open Font License 1.1"},
            {"black_han_sans",
             "검은고딕",
             "BlackHanSans",
             {400},
             0.9,
             "굵게 눌러 담은 한마디",
             "검은고딕 · Black Han Sans · SIL Open Font License 1.1"},
            {"gasoek_one",
             "가속",
             "GasoekOne",
             {400},
             0.9,
             "시원하게 꽉 찬",
             "가속 · Gasoek · SIL Open Font License 1.1"},
            {"bagel_fat_one",
             "베이글",
             "BagelFatOne",
             {400},
             0.91,
             "통통하고 폭신하게",
             "베이글 · Bagel Fat · SIL Open Font License 1.1"},
            {"song_myung",
             "송명",
             "SongMyung",
             {400},
             0.97,
             "단정한 명조",
             "송명 · SongMyung · SIL Open Font License 1.1"},
            {"diphylleia",
             "디필레이아",
             "Diphylleia",
             {400},
             0.95,
             "얇고 우아하게",
             "디필레이아 · Diphylleia · SIL Open Font License 1.1"},
            {"moirai_one",
             "모이라이",
             "MoiraiOne",
             {400},
             0.94,
             "또렷하고 개성 있게",
             "모이라이 · Moirai · SIL Open Font License 1.1"},
            {"dokdo", "독도", "Dokdo", {400}, 1.29, "삐뚤빼뚤 낙서처럼", "독도 · FONTRIX · SIL Open Font License 1.1"},
            {"sunflower",
             "해바라기",
             "Sunflower",
             {300, 500, 700},
             0.93,
             "깔끔한 고딕, 굵기 셋",
             "해바라기 · Sunflower · SIL Open Font License 1.1"},
            {"grandiflora_one",
             "그란디플로라",
             "GrandifloraOne",
             {400},
             1.03,
             "부드럽게 흐르는",
             "그란디플로라 · Grandiflora · SIL Open Font License 1.1"},
            {"jeju_gothic",
             "제주고딕",
             "JejuGothic",
             {400},
             0.9,
             "시원시원한 제주",
             "제주고딕 · 제주특별자치도 · SIL Open Font License 1.1"},
            {"yeon_sung",
             "연성",
             "YeonSung",
             {400},
             0.98,
             "붓펜으로 쓴 듯",
             "연성 · 배달의민족 · SIL Open Font License 1.1"},
            {"nanum_pen_script",
             "나눔손글씨 펜",
             "NanumPenScript",
             {400},
             0.95,
             "편지지에 적은 것처럼",
             "나눔손글씨 펜 · NHN · SIL Open Font License 1.1"},
            {"nanum_brush_script",
             "나눔손글씨 붓",
             "NanumBrushScript",
             {400},
             1.22,
             "붓으로 쓱 그은",
             "나눔손글씨 붓 · NHN · SIL Open Font License 1.1"},
            {"nanum_gothic",
             "나눔고딕",
             "NanumGothic",
             {400, 700, 800},
             0.9,
             "읽기 편한 기본형, 굵기 셋",
             "나눔고딕 · NHN · SIL Open Font License 1.1"},
            {"gamja_flower",
             "감자꽃",
             "GamjaFlower",
             {400},
             1.21,
             "꾹꾹 눌러 쓴 연필",
             "감자꽃 · 감자꽃 · SIL Open Font License 1.1"},
            {"hi_melody",
             "하이멜로디",
             "HiMelody",
             {400},
             1.19,
             "노트에 흘려 쓴",
             "하이멜로디 · Hi Melody · SIL Open Font License 1.1"},
            {"gowun_dodum",
             "고운돋움",
             "GowunDodum",
             {400},
             0.9,
             "단정하고 깔끔하게",
             "고운돋움 · Gowun Dodum · SIL Open Font License 1.1"},
            {"kirang_haerang",
             "기랑해랑",
             "KirangHaerang",
             {400},
             1.14,
             "붓끝이 살아 있는",
             "기랑해랑 · Kirang Haerang · SIL Open Font License 1.1"},
            {"jeju_hallasan",
             "제주한라산",
             "JejuHallasan",
             {400},
             0.93,
             "굵고 시원한 붓",
             "제주한라산 · 제주특별자치도 · SIL Open Font License 1.1"},
            {"poor_story",
             "푸어스토리",
             "PoorStory",
             {400},
             1.07,
             "동화책에서 튀어나온",
             "푸어스토리 · Poor Story · SIL Open Font License 1.1"},
        };
        QList<MiFont> list;
        for (const Row& r : rows)
            list.append(MiFont{QString::fromUtf8(r.key), QString::fromUtf8(r.label), QString::fromUtf8(r.family),
                               QString::fromUtf8(r.tagline), QString::fromUtf8(r.credit), r.weights, r.scale});
        return list;
    }();
    return catalog;
}

const MiFont& MiFont::fallback() {
    return all().front();
}

const MiFont& MiFont::from(const QString& key) {
    const QString trimmed = key.trimmed();
    for (const MiFont& f : all())
        if (f.key == trimmed)
            return f;
    return fallback();
}

namespace {
// Where the catalog's font files are: one folder per family, in the macOS
// bundle's Resources, beside an installed program, or in the build tree.
QString fontDirectory() {
    static const QString dir = [] {
        const QString app = QCoreApplication::applicationDirPath();
        const QString candidates[] = {app + QStringLiteral("/../Resources/fonts"),
                                      app + QStringLiteral("/" MIREO_INSTALLED_FONT_DIR),
                                      QStringLiteral(MIREO_BUILD_FONT_DIR)};
        for (const QString& c : candidates)
            if (QFileInfo(c).isDir())
                return QDir::cleanPath(c);
        qWarning("mireo: no font files found; text falls back to the system's fonts");
        return QString();
    }();
    return dir;
}

// The families each catalog family's files carry, once registered.
QHash<QString, QStringList>& registered() {
    static QHash<QString, QStringList> families;
    return families;
}

void loadFamily(const QString& catalogFamily) {
    if (registered().contains(catalogFamily))
        return;
    QStringList& fileFamilies = registered()[catalogFamily];
    const QString dir = fontDirectory();
    if (dir.isEmpty())
        return;
    const QFileInfoList files =
        QDir(dir + QLatin1Char('/') + catalogFamily)
            .entryInfoList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files, QDir::Name);
    for (const QFileInfo& file : files) {
        // Registered by path: the font engine maps the file and touches
        // only the pages of the glyphs drawn.
        const int id = QFontDatabase::addApplicationFont(file.absoluteFilePath());
        if (id < 0)
            continue;
        for (const QString& family : QFontDatabase::applicationFontFamilies(id))
            if (!fileFamilies.contains(family))
                fileFamilies += family;
    }
    // The catalog writes families without spaces ("SingleDay"); a file may
    // call itself "Single Day" or carry its maker's name ("BM DoHyeon").
    // Substitution makes the catalog name resolve to the file.
    if (!fileFamilies.contains(catalogFamily))
        QFont::insertSubstitutions(catalogFamily, fileFamilies);
}
} // namespace

void MiFont::loadShipped() {
    load(fallback());
    loadFamily(QStringLiteral("Pretendard")); // first of the theme's fallbacks
}

void MiFont::load(const MiFont& font) {
    loadFamily(font.family);
}

QStringList MiFont::fileFamilies(const MiFont& font) {
    return registered().value(font.family);
}
