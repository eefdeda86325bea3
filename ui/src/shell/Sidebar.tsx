import { ChartColumn, ChefHat, CircleQuestionMark, GitCompare, History, Plus, Search, Settings } from "lucide-react";
import type { ComponentType } from "react";
import { Link, useLocation } from "react-router";
import logo from "@/assets/logo.png";
import { Badge } from "@/components/Badge";
import { isEndingStatus } from "@/lib/options";
import { useRunningCount } from "@/lib/runs";
import type { Job } from "@/lib/types";
import { cn } from "@/lib/utils";
import { CRAWLER_RUNS } from "@/pages/crawlers";
import { useJobs } from "@/pages/jobs";
import { TASK_RUNS } from "@/pages/tasks";

export interface NavItem {
  label: string;
  path: string;
  icon: ComponentType<{ className?: string }>;
}

// Groups are separated by a rule.
export const NAV_ITEMS: readonly (NavItem | "separator")[] = [
  { label: "History", path: "/history", icon: History },
  "separator",
  { label: "New Task", path: "/new", icon: Plus },
  { label: "Crawlers", path: "/crawlers", icon: ChefHat },
  "separator",
  { label: "Search", path: "/search", icon: Search },
  { label: "Statistics", path: "/stats", icon: ChartColumn },
  { label: "Diff", path: "/diff", icon: GitCompare },
  "separator",
  { label: "Settings", path: "/settings", icon: Settings },
];

export const HELP_ITEM: NavItem = { label: "Help", path: "/help", icon: CircleQuestionMark };

export function isActivePath(current: string, path: string): boolean {
  return current === path || current.startsWith(`${path}/`);
}

// Jobs that have not reached an ending status; a job started without waiting stays "pending" and counts.
export function runningJobCount(jobs: readonly Job[] | undefined): number {
  return (jobs ?? []).filter((job) => !isEndingStatus(job.status)).length;
}

// A count at an entry's end; on a folded sidebar, small in the entry's corner, beside its icon.
function CountBadge({ count, label }: { count: number; label: string }) {
  if (!count) return null;
  return (
    <Badge
      variant="warning"
      className="ml-auto px-1.5 max-md:absolute max-md:-top-2 max-md:right-0 max-md:ml-0 max-md:h-4 max-md:min-w-4 max-md:justify-center max-md:bg-card max-md:px-0.5 max-md:py-0 max-md:text-[10px] max-md:leading-none"
      aria-label={label}
    >
      {count}
    </Badge>
  );
}

function NavEntry({ item, badge }: { item: NavItem; badge?: { count: number; label: string } }) {
  const { pathname } = useLocation();
  const active = isActivePath(pathname, item.path);
  const Icon = item.icon;
  return (
    <Link
      to={item.path}
      aria-current={active ? "page" : undefined}
      title={item.label}
      className={cn(
        "relative flex items-center gap-3 rounded-md px-3 py-2 text-sm transition-colors max-md:justify-center max-md:px-2",
        active
          ? "bg-primary/10 font-medium text-primary"
          : item.path === "/history"
            ? "font-semibold text-foreground hover:bg-accent"
            : "text-muted-foreground hover:bg-accent hover:text-foreground",
      )}
    >
      <Icon className="h-4 w-4 shrink-0" />
      <span className="max-md:sr-only">{item.label}</span>
      {badge ? <CountBadge {...badge} /> : null}
    </Link>
  );
}

// The sidebar: folded to its icons on a narrow window (the labels stay for screen readers and tooltips), and
// scrolled on its own when the window is too low for all of it.
export function Sidebar() {
  const jobs = useJobs();
  const running = runningJobCount(jobs.data);
  const tasks = useRunningCount(TASK_RUNS);
  const crawlers = useRunningCount(CRAWLER_RUNS);
  const badges: Record<string, { count: number; label: string }> = {
    "/history": { count: running, label: `${running} running jobs` },
    "/new": { count: tasks, label: `${tasks} running tasks` },
    "/crawlers": { count: crawlers, label: `${crawlers} running crawlers` },
  };
  return (
    <aside className="flex w-56 shrink-0 flex-col overflow-y-auto border-r bg-card max-md:w-14">
      <div className="flex items-center gap-2 px-4 py-5 max-md:justify-center max-md:px-2">
        <img src={logo} alt="Quivermantle" className="h-5 w-5" />
        <span className="text-lg font-bold text-primary max-md:hidden">Quivermantle</span>
      </div>
      <nav aria-label="Screens" className="flex flex-1 flex-col gap-1 px-2 max-md:px-1">
        {NAV_ITEMS.map((item, i) =>
          item === "separator" ? (
            <hr key={`sep-${i}`} className="my-2 border-t" />
          ) : (
            <NavEntry key={item.path} item={item} badge={badges[item.path]} />
          ),
        )}
      </nav>
      <div className="border-t px-2 py-3">
        <NavEntry item={HELP_ITEM} />
      </div>
    </aside>
  );
}
