/*
 * Builds three Doc trees in memory: a search result with 500 tweets, 40 polygons of 1250
 * coordinate pairs, and a small request body. The first two draw their content from a generator
 * with a fixed seed, created anew for each document, so repeated calls give equal trees and one
 * document's size does not affect another. Within a document the draws form a single sequence:
 * adding, removing or reordering one changes the values after it, and results measured before no
 * longer compare. Subtrees are built from the inside out and moved into their parents.
 */
#include "generated_docs.h"

#include <cstddef>
#include <cstdint>

namespace Zarn::Bench {

namespace {

// A linear congruential generator. The arithmetic wraps modulo 2^64, which is defined for unsigned
// types, so a seed gives the same sequence on every platform, unlike the standard library's
// distributions.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        // Drops the low bits, which repeat with short periods in such a generator, and leaves 31,
        // so results stay below 2147483648.
        return state_ >> 33;
    }
    // Needs n above zero. With 31 bits to draw from, n should also stay below 2^31; the largest
    // used here is 1000000000.
    std::uint64_t Below(std::uint64_t n) { return Next() % n; }
    // Uses 24 bits divided by 2^24, so the result runs from 0 up to but not including 1, and the
    // division is exact in a double.
    double Unit() { return static_cast<double>(Next() & 0xFFFFFF) / 16777216.0; }

private:
    std::uint64_t state_;
};

std::string Words(Random& random, std::size_t count) {
    // Besides plain words the list has UTF-8 sequences of two, three and four bytes, and a quote,
    // a backslash, a tab and a line break, one for each named escape in AppendQuoted.
    static const char* const kWords[] = {"game",
                                         "patch",
                                         "ranked",
                                         "queue",
                                         "lane",
                                         "jungle",
                                         "support",
                                         "carry",
                                         "dragon",
                                         "baron",
                                         "tower",
                                         "minion",
                                         "ward",
                                         "vision",
                                         "gank",
                                         "team",
                                         "fight",
                                         "win",
                                         "lose",
                                         "caf\xC3\xA9",
                                         "na\xC3\xAFve",
                                         "\xE2\x9C\x93",
                                         "\xF0\x9F\x8E\xAE",
                                         "say \"gg\"",
                                         "back\\slash",
                                         "tab\there",
                                         "line\nbreak"};
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) {
            text += ' ';
        }
        // The bound comes from the array itself, so words can be added freely, though that changes
        // the generated texts.
        text += kWords[random.Below(sizeof kWords / sizeof kWords[0])];
    }
    return text;
}

Doc MakeUser(Random& random, std::uint64_t id) {
    Doc user = Doc::Object();
    // A third of the locations are null on average, and a tenth of the users verified. The offset
    // covers whole hours from -43200 to 39600 and is an Int even when positive. The seconds start
    // at 10, so they have two digits without padding.
    user.Set("id", Doc::UInt(id))
        .Set("id_str", Doc::String(std::to_string(id)))
        .Set("name", Doc::String(Words(random, 2)))
        .Set("screen_name", Doc::String("player_" + std::to_string(random.Below(100000))))
        .Set("location", random.Below(3) == 0 ? Doc::Null() : Doc::String(Words(random, 1)))
        .Set("description", Doc::String(Words(random, 8 + random.Below(8))))
        .Set("followers_count", Doc::UInt(random.Below(1000000)))
        .Set("friends_count", Doc::UInt(random.Below(5000)))
        .Set("verified", Doc::Bool(random.Below(10) == 0))
        .Set("utc_offset", Doc::Int(static_cast<std::int64_t>(random.Below(24)) * 3600 - 43200))
        .Set("profile_background_color", Doc::String("C0DEED"))
        .Set("created_at", Doc::String("Sat Aug 23 09:14:" + std::to_string(10 + random.Below(50)) +
                                       " +0000 2014"));
    return user;
}

Doc MakeTweet(Random& random, std::uint64_t id) {
    Doc hashtags = Doc::Array();
    // The count, 0 to 3, is drawn once in the initialiser; in the condition it would be drawn
    // again on every pass.
    for (std::uint64_t i = 0, n = random.Below(4); i < n; ++i) {
        Doc indices = Doc::Array();
        const std::uint64_t start = random.Below(100);
        // The end is 1 to 12 past the start, so the range is not empty: a start of 40 and a draw
        // of 4 give [40, 45].
        indices.Add(Doc::UInt(start)).Add(Doc::UInt(start + 1 + random.Below(12)));
        Doc tag = Doc::Object();
        tag.Set("text", Doc::String(Words(random, 1))).Set("indices", std::move(indices));
        hashtags.Add(std::move(tag));
    }
    Doc entities = Doc::Object();
    entities.Set("hashtags", std::move(hashtags))
        .Set("urls", Doc::Array())
        .Set("user_mentions", Doc::Array());
    Doc metadata = Doc::Object();
    metadata.Set("result_type", Doc::String("recent")).Set("iso_language_code", Doc::String("en"));
    Doc tweet = Doc::Object();
    // One tweet in four on average gets a reply identifier, 17 below its own; the others get null.
    // The delta, 0 to -999, is made signed before it is negated, as negating the unsigned draw
    // would wrap.
    tweet.Set("metadata", std::move(metadata))
        .Set("created_at", Doc::String("Sun Aug 31 00:29:15 +0000 2014"))
        .Set("id", Doc::UInt(id))
        .Set("id_str", Doc::String(std::to_string(id)))
        .Set("text", Doc::String(Words(random, 10 + random.Below(14))))
        .Set("source",
             Doc::String("<a href=\"https://example.org/client\" rel=\"nofollow\">client</a>"))
        .Set("truncated", Doc::Bool(false))
        .Set("in_reply_to_status_id", random.Below(4) == 0 ? Doc::UInt(id - 17) : Doc::Null())
        .Set("user", MakeUser(random, 1000000 + random.Below(1000000000)))
        .Set("geo", Doc::Null())
        .Set("retweet_count", Doc::UInt(random.Below(500)))
        .Set("favorite_count", Doc::UInt(random.Below(500)))
        .Set("score", Doc::Double(random.Unit() * 100.0))
        .Set("delta", Doc::Int(-static_cast<std::int64_t>(random.Below(1000))))
        .Set("entities", std::move(entities))
        .Set("favorited", Doc::Bool(random.Below(2) == 0))
        .Set("lang", Doc::String("en"));
    return tweet;
}

Doc MakeTweets(std::size_t count) {
    Random random(20140831);
    Doc statuses = Doc::Array();
    for (std::size_t i = 0; i < count; ++i) {
        // Identifiers are 7919 apart and lie above 2^53, where a double no longer holds every
        // integer, so they stay exact only as UInt. The second is 505874924095823600.
        statuses.Add(MakeTweet(random, 505874924095815681ULL + i * 7919));
    }
    Doc search = Doc::Object();
    search.Set("completed_in", Doc::Double(0.087))
        .Set("max_id", Doc::UInt(505874924095815681ULL))
        .Set("query", Doc::String("%E4%B8%80"))
        .Set("count", Doc::UInt(count));
    Doc root = Doc::Object();
    root.Set("statuses", std::move(statuses)).Set("search_metadata", std::move(search));
    return root;
}

Doc MakeCoordinates(std::size_t polygons, std::size_t points) {
    Random random(1867);
    Doc features = Doc::Array();
    for (std::size_t p = 0; p < polygons; ++p) {
        Doc ring = Doc::Array();
        // A polygon starts at a longitude from -141 up to -51 and a latitude from 41 up to 81.
        double lon = -141.0 + random.Unit() * 90.0;
        double lat = 41.0 + random.Unit() * 40.0;
        for (std::size_t i = 0; i < points; ++i) {
            // A random walk: each step moves by at most 0.005 either way, so a draw of 0.75 adds
            // 0.0025. Neighbouring points share their leading digits while the later ones vary,
            // giving long number texts.
            lon += (random.Unit() - 0.5) * 0.01;
            lat += (random.Unit() - 0.5) * 0.01;
            Doc pair = Doc::Array();
            pair.Add(Doc::Double(lon)).Add(Doc::Double(lat));
            ring.Add(std::move(pair));
        }
        // The coordinates of a polygon are a list of rings, so the single ring needs this extra
        // level.
        Doc rings = Doc::Array();
        rings.Add(std::move(ring));
        Doc geometry = Doc::Object();
        geometry.Set("type", Doc::String("Polygon")).Set("coordinates", std::move(rings));
        Doc feature = Doc::Object();
        feature.Set("type", Doc::String("Feature")).Set("geometry", std::move(geometry));
        features.Add(std::move(feature));
    }
    Doc root = Doc::Object();
    root.Set("type", Doc::String("FeatureCollection")).Set("features", std::move(features));
    return root;
}

Doc MakeRequest() {
    Doc root = Doc::Object();
    Doc agreements = Doc::Array();
    const char* const kHashes[] = {"9e107d9d372bb6826bd81d3542a419d6",
                                   "e4d909c290d0fb1ca068ffaddf22cbd0"};
    // The bound must match the number of hashes above. The first entry is an accepted EULA with id
    // 1, the second a TOU not yet accepted with id 2.
    for (int i = 0; i < 2; ++i) {
        Doc agreement = Doc::Object();
        agreement.Set("id", Doc::UInt(static_cast<std::uint64_t>(i + 1)))
            .Set("licenseType", Doc::String(i == 0 ? "EULA" : "TOU"))
            .Set("hash", Doc::String(kHashes[i]))
            .Set("accepted", Doc::Bool(i == 0));
        agreements.Add(std::move(agreement));
    }
    // Few members, but varied ones: the requestId exceeds a signed 32-bit integer, the retry of -1
    // takes MessagePack's one-byte negative form, and the note needs both a quote and a line break
    // escaped.
    root.Set("region", Doc::String("EUW"))
        .Set("locale", Doc::String("en_GB"))
        .Set("requestId", Doc::UInt(4242424242ULL))
        .Set("retry", Doc::Int(-1))
        .Set("agreements", std::move(agreements))
        .Set("note", Doc::String("Player said \"ok\"\n"));
    return root;
}

}  // namespace

std::vector<std::pair<std::string, Doc>> GeneratedDocs() {
    std::vector<std::pair<std::string, Doc>> docs;
    // These names are also what kel_read_once accepts as INPUT, through LoadDoc, so renaming one
    // changes that command line.
    docs.emplace_back("tweets", MakeTweets(500));
    docs.emplace_back("coordinates", MakeCoordinates(40, 1250));
    docs.emplace_back("request", MakeRequest());
    return docs;
}

}  // namespace Zarn::Bench
