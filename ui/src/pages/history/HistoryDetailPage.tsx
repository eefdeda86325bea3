import { ArrowLeft } from "lucide-react";
import { useEffect } from "react";
import { useLocation, useNavigate } from "react-router";
import {
  Button,
  Card,
  CardContent,
  CardHeader,
  CardTitle,
  FileActions,
  MiddleTruncate,
  ScreenHeading,
  StatusBadge,
} from "@/components/ui";
import { statusText } from "@/lib/options";
import { HISTORY_TYPES, type HistoryRow } from "./history";
import { HistoryTypeBadge } from "./HistoryPage";

export function HistoryDetailPage() {
  const location = useLocation();
  const navigate = useNavigate();
  const item = (location.state as { item?: HistoryRow } | null)?.item;

  useEffect(() => {
    if (!item) navigate("/history", { replace: true });
  }, [item, navigate]);
  if (!item) return null;

  return (
    <div className="flex flex-col gap-4">
      <div className="flex items-center gap-2">
        <Button variant="ghost" size="icon" aria-label="Back" onClick={() => navigate(-1)}>
          <ArrowLeft className="h-4 w-4" />
        </Button>
        <ScreenHeading>{`${HISTORY_TYPES[item.type].label} Detail`}</ScreenHeading>
      </div>
      <Card>
        <CardHeader>
          <CardTitle className="flex min-w-0 flex-wrap items-center gap-2">
            <HistoryTypeBadge type={item.type} />
            <MiddleTruncate text={item.url} />
            <StatusBadge status={item.status} />
          </CardTitle>
        </CardHeader>
        <CardContent className="flex flex-col gap-4">
          <div className="grid grid-cols-1 gap-2 text-sm @md:grid-cols-2">
            <div>
              <span className="text-muted-foreground">Timestamp:</span> {item.timestamp}
            </div>
            <div>
              <span className="text-muted-foreground">Status:</span> {statusText(item.status)}
            </div>
            {item.filepath ? (
              <div className="break-all @md:col-span-2">
                <span className="text-muted-foreground">File:</span>{" "}
                <span className="font-mono text-xs">{item.filepath}</span>
              </div>
            ) : null}
          </div>
          <FileActions path={item.filepath} />
        </CardContent>
      </Card>
    </div>
  );
}
