// What the tasks feature offers the other features and the shell.
export { CRAWL_TASK, outageWords, waitText } from "./crawl";
export { NewTaskPage } from "./NewTaskPage";
export { PAGE_TASKS, type PageTaskKind } from "./pageKinds";
export type { Icon } from "./pageTask";
export { TASK_RUNS } from "./queries";
