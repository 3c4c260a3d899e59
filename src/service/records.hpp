#pragma once
// The course catalogue and health records of the Kavri service.
#include "wire/codec.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kavri::service {

struct LibraryCard {
    std::string id;
    std::string title;
    std::string app;
    std::string summary;
    std::uint32_t step_count = 0;
    static constexpr std::string_view wire_name = "LibraryCard";
    static constexpr auto fields() {
        using namespace wire::rules;
        return std::tuple{required("id", &LibraryCard::id), required("title", &LibraryCard::title),
                          required("app", &LibraryCard::app), defaulted("summary", &LibraryCard::summary),
                          required("step_count", &LibraryCard::step_count)};
    }
};

// The course card inside a course reply: the fields of a LibraryCard under its own name.
struct Card {
    std::string id;
    std::string title;
    std::string app;
    std::string summary;
    std::uint32_t step_count = 0;
    static constexpr std::string_view wire_name = "Card";
    static constexpr auto fields() {
        using namespace wire::rules;
        return std::tuple{required("id", &Card::id), required("title", &Card::title), required("app", &Card::app),
                          defaulted("summary", &Card::summary), required("step_count", &Card::step_count)};
    }
};

struct Page {
    std::vector<LibraryCard> courses;
    static constexpr std::string_view wire_name = "Page";
    static constexpr auto fields() {
        using namespace wire::rules;
        return std::tuple{required("courses", &Page::courses)};
    }
};

struct Detail {
    Card course;
    static constexpr std::string_view wire_name = "Detail";
    static constexpr auto fields() {
        using namespace wire::rules;
        return std::tuple{required("course", &Detail::course)};
    }
};

// The same reply read for its course document; it names itself Detail in error texts.
struct OutlineDetail {
    wire::Json doc;
    static constexpr std::string_view wire_name = "Detail";
    static constexpr auto fields() {
        using namespace wire::rules;
        return std::tuple{required("doc", &OutlineDetail::doc)};
    }
};

// A course as the pages receive it; goal and description both carry the summary.
struct CourseCard {
    std::string id;
    std::string title;
    std::string app;
    std::string goal;
    std::string description;
    std::uint32_t step_count = 0;
    static constexpr std::string_view wire_name = "CourseCard";
    static constexpr auto fields() {
        using namespace wire::rules;
        return std::tuple{required("id", &CourseCard::id), required("title", &CourseCard::title),
                          required("app", &CourseCard::app), required("goal", &CourseCard::goal),
                          required("description", &CourseCard::description),
                          required("step_count", &CourseCard::step_count)};
    }
};

struct Health {
    bool ok = false;
    std::string model;
    std::string prompt_version;
    static constexpr std::string_view wire_name = "Health";
    static constexpr auto fields() {
        using namespace wire::rules;
        return std::tuple{required("ok", &Health::ok), required("model", &Health::model),
                          required("prompt_version", &Health::prompt_version)};
    }
};

CourseCard course_card_of(const LibraryCard& card);
CourseCard course_card_of(const Card& card);
std::string write_courses(const std::vector<CourseCard>& cards);
std::string write_course_card(const CourseCard& card);
std::string write_health(const Health& health);
// The course outline: one object per element of doc.steps (keys come out sorted).
wire::Json build_outline(const wire::Json& doc);

}  // namespace kavri::service
