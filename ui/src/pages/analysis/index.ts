// What the analysis screens offer the shell.
export { DiffPage } from "./DiffPage";
export { SearchPage } from "./SearchPage";
export { StatisticsPage } from "./StatisticsPage";
