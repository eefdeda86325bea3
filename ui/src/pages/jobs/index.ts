// What the jobs feature offers the other features and the shell.
export { JobDetailPage } from "./JobDetailPage";
export { JobPicker } from "./JobPicker";
export { JobsPage } from "./JobsPage";
export { jobsQuery, useJobs, useStoredJobsFollowed } from "./queries";
