/*
 * Describes the page option records that the command inputs and the request payloads share.
 * describe_page_fields builds the common page keys for either form of url, and the two PageFields
 * overloads cache one record per form. page_fields<Url>() in the header picks between them. The
 * nested option records each get their own describe overload next to the records that hold them as
 * optional fields.
 */
#include "quivermantle/records/options.hpp"

namespace qm::records {

namespace {

template <class Url>
json::Record<PageFields<Url>> describe_page_fields() {
  using P = PageFields<Url>;
  // Only the branch that matches Url is instantiated. With RequiredUrl (std::string), "url" is
  // required and reading fails without it. With OptionalUrl, an input such as a PDF one may omit
  // it.
  auto with_url = [] {
    if constexpr (std::is_same_v<Url, RequiredUrl>) {
      return json::Record<P>("PageFields").required("url", &P::url);
    } else {
      return json::Record<P>("PageFields").optional("url", &P::url);
    }
  };
  // This is the base key order: url, viewport, gotoOptions, waitForSelector, userAgent. Derived
  // records choose subsets of it by name with include.
  return with_url()
      .optional("viewport", &P::viewport)
      .optional("gotoOptions", &P::goto_options)
      .optional("waitForSelector", &P::wait_for_selector)
      .optional("userAgent", &P::user_agent);
}

}  // namespace

// Both forms carry the record name "PageFields". The derived records carry their own names, so
// their errors say which input failed.
const json::Record<PageFields<RequiredUrl>>& describe(json::Tag<PageFields<RequiredUrl>>) {
  static const json::Record<PageFields<RequiredUrl>> r = describe_page_fields<RequiredUrl>();
  return r;
}

const json::Record<PageFields<OptionalUrl>>& describe(json::Tag<PageFields<OptionalUrl>>) {
  static const json::Record<PageFields<OptionalUrl>> r = describe_page_fields<OptionalUrl>();
  return r;
}

const json::Record<Viewport>& describe(json::Tag<Viewport>) {
  // The viewport itself is optional in page inputs, but a viewport object without width or height
  // fails to read. deviceScaleFactor alone may be left out.
  static const json::Record<Viewport> r = json::Record<Viewport>("Viewport")
                                              .required("width", &Viewport::width)
                                              .required("height", &Viewport::height)
                                              .optional("deviceScaleFactor", &Viewport::device_scale_factor);
  return r;
}

const json::Record<GotoOptions>& describe(json::Tag<GotoOptions>) {
  static const json::Record<GotoOptions> r = json::Record<GotoOptions>("GotoOptions")
                                                 .optional("waitUntil", &GotoOptions::wait_until)
                                                 .optional("timeout", &GotoOptions::timeout)
                                                 .optional("referer", &GotoOptions::referer);
  return r;
}

const json::Record<WaitForSelector>& describe(json::Tag<WaitForSelector>) {
  // A waitForSelector object must give "selector". Its timeout may be absent, in which case the
  // service's default applies.
  static const json::Record<WaitForSelector> r = json::Record<WaitForSelector>("WaitForSelector")
                                                     .required("selector", &WaitForSelector::selector)
                                                     .optional("timeout", &WaitForSelector::timeout);
  return r;
}

const json::Record<PdfMargin>& describe(json::Tag<PdfMargin>) {
  static const json::Record<PdfMargin> r = json::Record<PdfMargin>("PdfMargin")
                                               .optional("top", &PdfMargin::top)
                                               .optional("bottom", &PdfMargin::bottom)
                                               .optional("left", &PdfMargin::left)
                                               .optional("right", &PdfMargin::right);
  return r;
}

const json::Record<PdfOptions>& describe(json::Tag<PdfOptions>) {
  // Every key is optional, so an empty pdfOptions object reads as a PdfOptions with nothing set,
  // and nothing of it is sent.
  static const json::Record<PdfOptions> r = json::Record<PdfOptions>("PdfOptions")
                                                .optional("format", &PdfOptions::format)
                                                .optional("landscape", &PdfOptions::landscape)
                                                .optional("printBackground", &PdfOptions::print_background)
                                                .optional("scale", &PdfOptions::scale)
                                                .optional("displayHeaderFooter", &PdfOptions::display_header_footer)
                                                .optional("headerTemplate", &PdfOptions::header_template)
                                                .optional("footerTemplate", &PdfOptions::footer_template)
                                                .optional("margin", &PdfOptions::margin);
  return r;
}

const json::Record<JsonOptions>& describe(json::Tag<JsonOptions>) {
  static const json::Record<JsonOptions> r = json::Record<JsonOptions>("JsonOptions")
                                                 .optional("prompt", &JsonOptions::prompt)
                                                 .optional("schema", &JsonOptions::schema);
  return r;
}

const json::Record<ResponseFormat>& describe(json::Tag<ResponseFormat>) {
  // These keys are in snake_case because they are the service's names. "type" must be present when
  // reading, although the struct defaults it to "json_schema" when built in code.
  static const json::Record<ResponseFormat> r = json::Record<ResponseFormat>("ResponseFormat")
                                                    .required("type", &ResponseFormat::type)
                                                    .nullable("json_schema", &ResponseFormat::json_schema);
  return r;
}

const json::Record<ScrapeElement>& describe(json::Tag<ScrapeElement>) {
  // Each entry of a scrape input's "elements" must carry "selector". One entry without it fails
  // the whole input.
  static const json::Record<ScrapeElement> r =
      json::Record<ScrapeElement>("ScrapeElement").required("selector", &ScrapeElement::selector);
  return r;
}

}  // namespace qm::records
