import { LoaderCircle } from "lucide-react";
import { Navigate } from "react-router";
import { ScreenHeading } from "@/components/ui";
import { useJobs } from "@/pages/jobs";
import { useCredentials } from "@/pages/settings";

export function StartRedirect() {
  const credentials = useCredentials();
  const jobs = useJobs();
  if (credentials.isPending || jobs.isPending) {
    return (
      <>
        <ScreenHeading className="sr-only">Starting</ScreenHeading>
        <div className="flex h-64 items-center justify-center" role="status" aria-label="Loading">
          <LoaderCircle className="h-6 w-6 animate-spin text-primary" />
        </div>
      </>
    );
  }
  const target = !credentials.data?.configured ? "/settings" : (jobs.data?.length ?? 0) > 0 ? "/history" : "/new";
  return <Navigate to={target} replace />;
}
