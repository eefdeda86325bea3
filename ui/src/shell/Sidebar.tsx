import { ChartColumn, ChefHat, CircleQuestionMark, GitCompare, History, Plus, Search, Settings } from "lucide-react";
import type { ComponentType } from "react";
import { Link, useLocation } from "react-router";
import logo from "@/assets/logo.png";
import { Badge } from "@/components/Badge";
import { isEndingStatus } from "@/lib/options";
import type { Job } from "@/lib/types";
import { cn } from "@/lib/utils";
import { useJobs } from "@/pages/jobs";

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

function NavEntry({ item, badge }: { item: NavItem; badge?: number }) {
  const { pathname } = useLocation();
  const active = isActivePath(pathname, item.path);
  const Icon = item.icon;
  return (
    <Link
      to={item.path}
      aria-current={active ? "page" : undefined}
      className={cn(
        "flex items-center gap-3 rounded-md px-3 py-2 text-sm transition-colors",
        active
          ? "bg-primary/10 font-medium text-primary"
          : item.path === "/history"
            ? "font-semibold text-foreground hover:bg-accent"
            : "text-muted-foreground hover:bg-accent hover:text-foreground",
      )}
    >
      <Icon className="h-4 w-4" />
      <span>{item.label}</span>
      {badge ? (
        <Badge variant="warning" className="ml-auto" aria-label={`${badge} running jobs`}>
          {badge}
        </Badge>
      ) : null}
    </Link>
  );
}

export function Sidebar() {
  const jobs = useJobs();
  const running = runningJobCount(jobs.data);
  return (
    <aside className="flex w-56 shrink-0 flex-col border-r bg-card">
      <div className="flex items-center gap-2 px-4 py-5">
        <img src={logo} alt="Quivermantle" className="h-5 w-5" />
        <span className="text-lg font-bold text-primary">Quivermantle</span>
      </div>
      <nav className="flex flex-1 flex-col gap-1 px-2">
        {NAV_ITEMS.map((item, i) =>
          item === "separator" ? (
            <hr key={`sep-${i}`} className="my-2 border-t" />
          ) : (
            <NavEntry key={item.path} item={item} badge={item.path === "/history" ? running : undefined} />
          ),
        )}
      </nav>
      <div className="border-t px-2 py-3">
        <NavEntry item={HELP_ITEM} />
      </div>
    </aside>
  );
}
