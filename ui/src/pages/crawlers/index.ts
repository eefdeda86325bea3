// What the crawlers feature offers the other features and the shell.
export { CrawlersPage } from "./CrawlersPage";
export { crawlerHistoryQuery } from "./queries";
export { CRAWLER_RUNS } from "./queries";
